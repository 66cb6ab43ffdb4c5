/* libtavrin-host: the module driven through plain C calls. It loads the module, runs its read
 * and write passes over files, descriptors, memory or callbacks, and keeps the host stream, the
 * band order, the option list and the settings file to itself. Rows are always top row first.
 *
 * Every function that can fail takes a `tavrin_error *` (may be NULL) and fills it on failure
 * with a code and the reason in the same words as the tavrin program; on success the code is
 * TAVRIN_OK and the message empty. No function keeps a pointer it was given past its return,
 * except the module a reader was opened with, which must outlive the reader. Objects are not
 * shared between threads; separate readers and writes may run at once. */
#ifndef TAVRIN_HOST_H
#define TAVRIN_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TAVRIN_HOST_BUILDING)
#define TAVRIN_HOST_API __declspec(dllexport)
#else
#define TAVRIN_HOST_API __declspec(dllimport)
#endif
#else
#define TAVRIN_HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped when a declaration here changes incompatibly. */
#define TAVRIN_HOST_VERSION 1

/* Error codes: the module's own statuses where it gave one, negative ones for the rest. */
enum {
    TAVRIN_OK = 0,
    TAVRIN_ERR_NOMEM = 2,     /* out of memory */
    TAVRIN_ERR_NOT_BMP = 3,   /* not a BMP file */
    TAVRIN_ERR_READ = 4,      /* read failed or file not supported */
    TAVRIN_ERR_WRITE = 13,    /* write failed or picture not writable */
    TAVRIN_ERR_FILE = -1,     /* a file, descriptor or callback failed; the message says how */
    TAVRIN_ERR_ARGUMENT = -2, /* a null pointer, a short stride, an unknown form or depth */
    TAVRIN_ERR_MODULE = -3    /* the module cannot be loaded or lacks an export */
};

typedef struct tavrin_error {
    int code;
    char message[512]; /* the reason, NUL-terminated, cut to fit */
} tavrin_error;

/* ----- the module ------------------------------------------------------------------------- */

typedef struct tavrin_module tavrin_module;

/* Loads the module at `path`, or with NULL the one installed with this library (beside it in a
 * build folder). NULL on failure. */
TAVRIN_HOST_API tavrin_module *tavrin_module_load(const char *path, tavrin_error *error);
/* Unloads it; NULL is ignored. Every reader opened with it must be closed first. */
TAVRIN_HOST_API void tavrin_module_free(tavrin_module *module);
/* The path it was loaded from; valid while the module is. */
TAVRIN_HOST_API const char *tavrin_module_path(const tavrin_module *module);

/* ----- pictures --------------------------------------------------------------------------- */

/* A picture's description. Rows hold 1-, 4- and 8-bit palette indices packed from the most
 * significant bit down, leftmost pixel first, or 24-bit pixels as blue, green, red. */
typedef struct tavrin_picture {
    uint32_t width;
    uint32_t height;
    uint32_t bits;            /* 1, 4, 8 or 24 */
    uint32_t stride;          /* reading: the least row length the rows need, a multiple of 4 */
    uint32_t palette_entries; /* 2^bits for 1, 4 and 8 bits, 0 for 24 */
    uint8_t palette[256][3];  /* red, green, blue */
    uint32_t x_pixels_per_metre; /* 0: unknown */
    uint32_t y_pixels_per_metre;
} tavrin_picture;

/* The bytes a row of `width` pixels of `bits` takes, padded to a multiple of 4; 0 when `bits`
 * is not 1, 4, 8 or 24 or the row would exceed 2^31 bytes. */
TAVRIN_HOST_API uint32_t tavrin_row_bytes(uint32_t width, uint32_t bits);

/* ----- reading ---------------------------------------------------------------------------- */

typedef struct tavrin_reader tavrin_reader;

/* Reads a byte source: `read` answers the bytes it put in `buffer` (0 at the end, -1 on
 * failure); `seek` moves to `position` from the start and answers 0 on success; `size` is the
 * source's length. Without `seek`, or with a size of 0 (unknown), the source is read to its end
 * into memory first. */
typedef struct tavrin_read_callbacks {
    int64_t (*read)(void *user, void *buffer, size_t count);
    int (*seek)(void *user, uint64_t position);
    void *user;
    uint64_t size;
} tavrin_read_callbacks;

/* Opens a BMP picture and reads its headers; NULL on failure. A path must name a regular file.
 * A descriptor is read from the file's start and left open (the caller's, its offset moves; on
 * Windows one of msvcrt); one that cannot seek is read to its end first. Memory is not copied
 * and must stay until the reader is closed. */
TAVRIN_HOST_API tavrin_reader *tavrin_read_path(tavrin_module *module, const char *path,
                                                tavrin_error *error);
TAVRIN_HOST_API tavrin_reader *tavrin_read_fd(tavrin_module *module, int fd, tavrin_error *error);
TAVRIN_HOST_API tavrin_reader *tavrin_read_memory(tavrin_module *module, const void *data,
                                                  size_t size, tavrin_error *error);
TAVRIN_HOST_API tavrin_reader *tavrin_read_callback(tavrin_module *module,
                                                    const tavrin_read_callbacks *callbacks,
                                                    tavrin_error *error);

/* What the headers say, valid while the reader is open. */
TAVRIN_HOST_API const tavrin_picture *tavrin_reader_picture(const tavrin_reader *reader);

/* Reads every row, top row first, into `rows`: height rows `stride` bytes apart, stride at least
 * the picture's. A row's padding up to the picture's stride is cleared, the bytes past that are
 * left alone. Once per reader; answers TAVRIN_OK or the code, with "row N: reason" for a row that
 * failed (rows above it, nearer the top, may be left unwritten). */
TAVRIN_HOST_API int tavrin_reader_rows(tavrin_reader *reader, void *rows, size_t stride,
                                       tavrin_error *error);

/* What the file's headers and, after tavrin_reader_rows, its rows could not give, one warning a
 * line in the program's words, or "": the parts of a later header that are not used, and for a
 * file whose data end before its last row, how many rows were filled with index 0 (black for 24
 * bits), as the program reads it. Valid while the reader is open. */
TAVRIN_HOST_API const char *tavrin_reader_warning(const tavrin_reader *reader);

/* Ends the pass and frees the reader; NULL is ignored. */
TAVRIN_HOST_API void tavrin_reader_close(tavrin_reader *reader);

/* ----- writing ---------------------------------------------------------------------------- */

/* Writes to a byte sink: `write` answers the bytes it took (anything short is a failure);
 * `seek` moves to `position` from the start and answers 0 on success. Without `seek` the file
 * is made in memory and written in one go at the end. */
typedef struct tavrin_write_callbacks {
    int64_t (*write)(void *user, const void *data, size_t count);
    int (*seek)(void *user, uint64_t position);
    void *user;
} tavrin_write_callbacks;

/* What a write made. */
typedef struct tavrin_written {
    char form[4];       /* "Win", "RLE" or "OS2": the form written */
    uint64_t bytes;     /* the file's length */
    char warning[128];  /* what the form could not keep, or "" */
} tavrin_written;

/* Writes `picture` (its geometry, bits, palette and resolution; its stride is not used) with
 * its rows at `rows`, top row first, `stride` bytes apart, in `form`: "win" (uncompressed),
 * "rle" (RLE-8 or RLE-4; other depths are written uncompressed with a warning) or "os2"; NULL is
 * "win". The settings file is neither read nor written. `written` (may be NULL) gets what was
 * made. Answers TAVRIN_OK or the code.
 *
 * A path is replaced whole or not at all, as the tavrin program replaces its outputs. A
 * descriptor is written from its current place and left open (its offset moves, to anywhere in
 * the file); a file's data past the end of the picture is not cut off. Memory is allocated by the
 * library: `*data` (free it with tavrin_free) and `*size` are set on success only. */
TAVRIN_HOST_API int tavrin_write_path(tavrin_module *module, const char *path,
                                      const tavrin_picture *picture, const void *rows,
                                      size_t stride, const char *form, tavrin_written *written,
                                      tavrin_error *error);
TAVRIN_HOST_API int tavrin_write_fd(tavrin_module *module, int fd, const tavrin_picture *picture,
                                    const void *rows, size_t stride, const char *form,
                                    tavrin_written *written, tavrin_error *error);
TAVRIN_HOST_API int tavrin_write_memory(tavrin_module *module, void **data, size_t *size,
                                        const tavrin_picture *picture, const void *rows,
                                        size_t stride, const char *form, tavrin_written *written,
                                        tavrin_error *error);
TAVRIN_HOST_API int tavrin_write_callback(tavrin_module *module,
                                          const tavrin_write_callbacks *callbacks,
                                          const tavrin_picture *picture, const void *rows,
                                          size_t stride, const char *form,
                                          tavrin_written *written, tavrin_error *error);

/* Frees memory of tavrin_write_memory; NULL is ignored. */
TAVRIN_HOST_API void tavrin_free(void *data);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_HOST_H */
