/* A host in C of libtavrin-host: converts one BMP file, reading it through one of the library's
 * sources and writing it through one of its sinks, as `tavrin convert IN OUT --form FORM` does.
 *
 *   host_lib_convert IN OUT FORM SOURCE SINK
 *
 * SOURCE: path, fd, memory, callback (with seek) or stream (without). SINK: path, fd, memory,
 * callback (with seek) or stream (without). Failures print "host_lib_convert: FILE: reason",
 * the program's form, and exit 1; a usage error exits 2. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavrin/host.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
/* Binary mode keeps the Windows C runtime from translating line ends or stopping at a 0x1A byte,
   either of which would corrupt bitmap data. */
#define OPEN_READ (_O_RDONLY | _O_BINARY)
#define OPEN_WRITE (_O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY)
#define open_file _open
#define close_file _close
#else
#include <fcntl.h>
#include <unistd.h>
#define OPEN_READ O_RDONLY
#define OPEN_WRITE (O_WRONLY | O_CREAT | O_TRUNC)
#define open_file open
#define close_file close
#endif

/* Returns the exit status, so a caller can print the reason and set its status in one statement. */
static int fail(const char *file, const char *reason) {
    fprintf(stderr, "host_lib_convert: %s: %s\n", file, reason);
    return 1;
}

/* Read callback over stdio. A short read still hands over the bytes it got, and 0 means the end of
   the file. Only an error that yields no bytes gives -1. */
static int64_t read_file(void *user, void *buffer, size_t count) {
    FILE *file = (FILE *)user;
    size_t got = fread(buffer, 1, count, file);
    return got == 0 && ferror(file) ? -1 : (int64_t)got;
}

/* Serves both the source and the sink, since each passes its FILE as the user pointer. Positions
   are absolute, counted from the start of the file. */
static int seek_file(void *user, uint64_t position) {
    return fseek((FILE *)user, (long)position, SEEK_SET) == 0 ? 0 : -1;
}

/* A failed write shows as a count lower than the one asked for, not as a negative value. */
static int64_t write_file(void *user, const void *data, size_t count) {
    return (int64_t)fwrite(data, 1, count, (FILE *)user);
}

/* The whole of a file in memory, or NULL. */
static unsigned char *slurp(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    unsigned char *data = NULL;
    long length;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
        fseek(file, 0, SEEK_SET) == 0) {
        /* The extra byte keeps the request above zero for an empty file, so NULL here means
           failure and not emptiness. */
        data = malloc((size_t)length + 1);
        /* A short read counts as failure: the partial buffer is freed and the caller gets NULL. */
        if (data != NULL && fread(data, 1, (size_t)length, file) != (size_t)length) {
            free(data);
            data = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return data;
}

/* The first `length` bytes of `text`, one warning a line, in the program's form. */
static void print_warnings(const char *file, const char *text, size_t length) {
    while (length > 0) {
        const char *end = memchr(text, '\n', length);
        /* The last line may lack a newline, and then it takes all that is left. For "a\nb" with
           length 3, the first pass prints "a" and leaves length 1, and the second prints "b" and
           stops. A closing newline brings length to 0, so no empty warning follows it. */
        size_t line = end != NULL ? (size_t)(end - text) : length;
        /* The precision bounds the print, because a line inside the text ends in a newline and not
           in a terminator. */
        fprintf(stderr, "host_lib_convert: %s: warning: %.*s\n", file, (int)line, text);
        if (end == NULL) break;
        length -= line + 1;
        text = end + 1;
    }
}

int main(int argc, char **argv) {
    const char *in, *out, *form, *source, *sink;
    tavrin_error error;
    tavrin_module *module;
    tavrin_reader *reader = NULL;
    const tavrin_picture *picture;
    tavrin_written written;
    unsigned char *input = NULL;
    unsigned char *rows;
    size_t size = 0, stride;
    FILE *in_file = NULL;
    const char *warnings;
    size_t header_warnings;
    int fd = -1, status = 1;

    if (argc != 6) {
        fprintf(stderr, "usage: host_lib_convert IN OUT FORM SOURCE SINK\n");
        return 2;
    }
    in = argv[1];
    out = argv[2];
    form = argv[3];
    source = argv[4];
    sink = argv[5];

    module = tavrin_module_load(NULL, &error);
    if (module == NULL) return fail("module", error.message);

    if (strcmp(source, "path") == 0) {
        reader = tavrin_read_path(module, in, &error);
    } else if (strcmp(source, "fd") == 0) {
        /* The descriptor stays open past this branch, because the rows are read later; it is
           closed after the reader at done. */
        fd = open_file(in, OPEN_READ);
        if (fd < 0) return fail(in, "cannot open");
        reader = tavrin_read_fd(module, fd, &error);
    } else if (strcmp(source, "memory") == 0) {
        /* The buffer must outlive the reader, so it is freed only at the end. */
        input = slurp(in, &size);
        if (input == NULL) return fail(in, "cannot read");
        reader = tavrin_read_memory(module, input, size, &error);
    } else if (strcmp(source, "callback") == 0 || strcmp(source, "stream") == 0) {
        tavrin_read_callbacks callbacks;
        in_file = fopen(in, "rb");
        if (in_file == NULL) return fail(in, "cannot open");
        callbacks.read = read_file;
        /* Stream differs from callback only in this null seek; both are still given the size. */
        callbacks.seek = strcmp(source, "callback") == 0 ? seek_file : NULL;
        callbacks.user = in_file;
        /* Size stays 0 when the length can't be found, and is also 0 for an empty file. */
        callbacks.size = 0;
        if (fseek(in_file, 0, SEEK_END) == 0) {
            long length = ftell(in_file);
            callbacks.size = length > 0 ? (uint64_t)length : 0;
        }
        /* Measuring left the position at the end, so without this the first read would return
           nothing. */
        rewind(in_file);
        reader = tavrin_read_callback(module, &callbacks, &error);
    } else {
        fprintf(stderr, "host_lib_convert: unknown source %s\n", source);
        return 2;
    }
    if (reader == NULL) {
        status = fail(in, error.message);
        goto done;
    }

    /* The headers' warnings come first, as the program gives them. */
    header_warnings = strlen(tavrin_reader_warning(reader));
    print_warnings(in, tavrin_reader_warning(reader), header_warnings);
    picture = tavrin_reader_picture(reader);
    /* A stride wider than the rows, so that a library that mixes the two is caught. */
    stride = picture->stride + 8;
    /* The buffer is sized by the widened stride: a picture stride of 12 and a height of 2 give 20
       * 2 + 1 = 41 bytes. The extra byte keeps the request above zero. */
    rows = malloc(stride * picture->height + 1);
    if (rows == NULL) {
        status = fail(in, "out of memory");
        goto done;
    }
    if (tavrin_reader_rows(reader, rows, stride, &error) != TAVRIN_OK) {
        status = fail(in, error.message);
        free(rows);
        goto done;
    }

    if (strcmp(sink, "path") == 0) {
        status = tavrin_write_path(module, out, picture, rows, stride, form, &written, &error);
    } else if (strcmp(sink, "fd") == 0) {
        int out_fd = open_file(out, OPEN_WRITE, 0644);
        if (out_fd < 0) {
            status = fail(out, "cannot open");
            free(rows);
            goto done;
        }
        status = tavrin_write_fd(module, out_fd, picture, rows, stride, form, &written, &error);
        close_file(out_fd);
    } else if (strcmp(sink, "memory") == 0) {
        void *data = NULL;
        size_t length = 0;
        status = tavrin_write_memory(module, &data, &length, picture, rows, stride, form,
                                     &written, &error);
        if (status == TAVRIN_OK) {
            FILE *file = fopen(out, "wb");
            /* Besides the write itself, this checks that the length handed back agrees with the
               byte count in the written record. */
            if (file == NULL || fwrite(data, 1, length, file) != length || length != written.bytes) {
                status = fail(out, "cannot write the memory out");
            }
            if (file != NULL) fclose(file);
            /* The buffer was allocated by the library, so it goes back through the library's own
               free function, whether or not the file could be written. */
            tavrin_free(data);
        }
    } else if (strcmp(sink, "callback") == 0 || strcmp(sink, "stream") == 0) {
        tavrin_write_callbacks callbacks;
        FILE *file = fopen(out, "wb");
        if (file == NULL) {
            status = fail(out, "cannot open");
            free(rows);
            goto done;
        }
        callbacks.write = write_file;
        callbacks.seek = strcmp(sink, "callback") == 0 ? seek_file : NULL;
        callbacks.user = file;
        status = tavrin_write_callback(module, &callbacks, picture, rows, stride, form, &written,
                                       &error);
        fclose(file);
    } else {
        fprintf(stderr, "host_lib_convert: unknown sink %s\n", sink);
        free(rows);
        status = 2;
        goto done;
    }
    free(rows);
    /* A status of 1 is what fail returns, so its message is already out. Other nonzero codes come
       from the library and are printed here, which also turns them into exit status 1. */
    if (status != TAVRIN_OK && status != 1) {
        status = fail(out, error.message);
    } else if (status == TAVRIN_OK) {
        /* In the program's order: the form's warning, then the reading's. */
        if (written.warning[0] != '\0') {
            fprintf(stderr, "host_lib_convert: %s: warning: %s\n", in, written.warning);
        }
        warnings = tavrin_reader_warning(reader);
        /* Only text beyond the header part is new. If the headers gave "a" and the text is now
           "a\nb", skipping 1 character lands on the newline, which is dropped, and "b" is printed.
           With no header warnings there is no separator to drop. */
        if (strlen(warnings) > header_warnings) {
            warnings += header_warnings;
            if (*warnings == '\n') ++warnings;
            print_warnings(in, warnings, strlen(warnings));
        }
        printf("wrote %s: %u x %u, %u bits per pixel, form %s, %llu bytes\n", out,
               (unsigned)picture->width, (unsigned)picture->height, (unsigned)picture->bits,
               written.form, (unsigned long long)written.bytes);
    }

done:
    /* The reader goes first, while the module, file, descriptor or memory it was opened on still
       exists. It is NULL here when opening the source failed. */
    tavrin_reader_close(reader);
    tavrin_module_free(module);
    if (in_file != NULL) fclose(in_file);
    if (fd >= 0) close_file(fd);
    free(input);
    return status;
}
