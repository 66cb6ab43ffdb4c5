// The host program's buffered file stream: the bytes the module reads and writes through it are
// the file's, whatever the mix of reads, writes and seeks, and pipes work in sequence.
#include "tools/files/file_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace tavrin::tools {
namespace {

using test::TempDir;

std::vector<uint8_t> Pattern(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Reads at scattered positions, small and larger than the buffer, each checked against the file.
TEST(FileStreamTest, ReadsAndSeeksAnywhere) {
    TempDir dir("tavrin_stream_");
    const std::string path = dir.File("in.bin");
    const std::size_t size = FileStream::kBufferSize * 3 + 12345;
    const std::vector<uint8_t> bytes = Pattern(size);
    WriteFileBytes(path, bytes);
    std::string error;
    std::unique_ptr<FileStream> stream(FileStream::Open(path, false, &error));
    ASSERT_TRUE(stream) << error;

    struct Step {
        int64_t seek;  // -1: read on from where the last read ended
        std::size_t count;
    };
    const Step steps[] = {
        {-1, 2},
        {0, 14},
        {14, 40},
        {-1, 4096},
        {100, 30000},
        {-1, 30000},
        {90, 20},
        {-1, FileStream::kBufferSize + 5},
        {int64_t(size) - 10, 100},
        {1, FileStream::kBufferSize * 2},
        {-1, 7},
    };
    int64_t at = 0;
    for (const Step& step : steps) {
        if (step.seek >= 0) {
            ASSERT_EQ(stream->Seek(static_cast<int32_t>(step.seek), 0, 0), 1);
            at = step.seek;
        }
        std::vector<uint8_t> got(step.count);
        int32_t read = stream->Read(got.data(), static_cast<int32_t>(step.count));
        std::size_t expected =
            std::min<std::size_t>(step.count, size - static_cast<std::size_t>(at));
        ASSERT_EQ(read, static_cast<int32_t>(expected)) << "at " << at;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + read, bytes.begin() + at)) << "at " << at;
        at += read;
    }
    EXPECT_TRUE(stream->Close());
    EXPECT_EQ(stream->error(), "");
}

#if !defined(_WIN32)
// Bands read from the end of the file backwards, as an import of a bottom-up file reads them,
// take from the file the bands alone: a read-ahead for each would read the buffer's size for
// every band.
TEST(FileStreamTest, BandsReadBackwardsReadNothingMore) {
    TempDir dir("tavrin_stream_");
    const std::string path = dir.File("in.bin");
    constexpr std::size_t kBand = 24000;
    constexpr std::size_t kBands = 60;
    const std::vector<uint8_t> bytes = Pattern(54 + kBand * kBands);
    WriteFileBytes(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::unique_ptr<FileStream> stream(FileStream::Adopt(fd, false));
    std::vector<uint8_t> header(54);
    ASSERT_EQ(stream->Read(header.data(), 54), 54);
    std::vector<uint8_t> band(kBand);
    for (std::size_t k = kBands; k-- > 0;) {
        const auto at = static_cast<int32_t>(54 + k * kBand);
        ASSERT_EQ(stream->Seek(at, 0, 0), 1);
        ASSERT_EQ(stream->Read(band.data(), int32_t{kBand}), int32_t{kBand});
        ASSERT_TRUE(std::equal(band.begin(), band.end(), bytes.begin() + at)) << "band " << k;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), at + off_t{kBand}) << "band " << k;
    }
    EXPECT_TRUE(stream->Close());
}
#endif

// A write pass as the module makes it: sequential bands, bands placed by seek, and the
// finishing patches at offsets 2 and 34, the file ending up as an in-memory model of it.
TEST(FileStreamTest, WritesLandWhereTheySeek) {
    TempDir dir("tavrin_stream_");
    const std::string path = dir.File("out.bin");
    std::string error;
    std::unique_ptr<FileStream> stream(FileStream::Open(path, true, &error));
    ASSERT_TRUE(stream) << error;
    std::vector<uint8_t> model;
    std::size_t cursor = 0;
    auto write = [&](int64_t seek, std::size_t count, uint8_t seed) {
        if (seek >= 0) {
            ASSERT_EQ(stream->Seek(static_cast<int32_t>(seek), 0, 0), 1);
            cursor = static_cast<std::size_t>(seek);
        }
        std::vector<uint8_t> data = Pattern(count);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(b ^ seed);
        ASSERT_EQ(stream->Write(data.data(), static_cast<int32_t>(count)),
                  static_cast<int32_t>(count));
        if (model.size() < cursor + count) model.resize(cursor + count);
        std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(cursor));
        cursor += count;
    };
    write(-1, 54, 1);
    write(-1, 30000, 2);
    write(-1, FileStream::kBufferSize + 3, 3);
    write(200000, 32000, 4);  // inside what was written, still buffered or not
    write(-1, 100, 5);
    write(2, 4, 6);
    write(34, 4, 7);
    EXPECT_TRUE(stream->Close()) << stream->error();
    EXPECT_EQ(FileBytes(path), model);
}

#if defined(__linux__)
// A new file written with space reserved ahead holds exactly the bytes written, and no more
// space than they need, whether the end falls short of a step, on one or past several; a patch
// at the start (as an RLE pass makes) moves no end.
TEST(FileStreamTest, ReservedSpaceIsGivenBack) {
    const std::size_t kSizes[] = {0,
                                  1,
                                  54,
                                  (std::size_t{4} << 20) - 1,
                                  std::size_t{4} << 20,
                                  (std::size_t{13} << 20) + 7,
                                  (std::size_t{70} << 20) + 3};
    TempDir dir("tavrin_reserve_");
    // Without a size expected, and with one a header short of the file (an uncompressed pass)
    // or twice the file (an RLE pass that compressed well).
    for (int expect = 0; expect < 3; ++expect) {
        for (std::size_t size : kSizes) {
            SCOPED_TRACE(size);
            SCOPED_TRACE(expect);
            const std::string path = dir.File(("out" + std::to_string(size) + ".bin").c_str());
            std::string error;
            std::unique_ptr<FileStream> stream(FileStream::Open(path, true, &error));
            ASSERT_TRUE(stream) << error;
            stream->ReserveAhead();
            if (expect == 1) stream->ExpectBytes(size > 1078 ? size - 1078 : 0);
            if (expect == 2) stream->ExpectBytes(size * 2);
            std::vector<uint8_t> model = Pattern(size);
            // Bands of 24 KB, and one write larger than the buffer.
            for (std::size_t at = 0; at < size;) {
                std::size_t n = std::min<std::size_t>(
                    at == 24000 ? FileStream::kBufferSize + 5 : 24000, size - at);
                ASSERT_EQ(stream->Write(model.data() + at, static_cast<int32_t>(n)),
                          static_cast<int32_t>(n));
                at += n;
            }
            if (size >= 8) {
                const uint8_t patch[4] = {9, 8, 7, 6};
                ASSERT_EQ(stream->Seek(2, 0, 0), 1);
                ASSERT_EQ(stream->Write(patch, 4), 4);
                std::copy(patch, patch + 4, model.begin() + 2);
            }
            ASSERT_TRUE(stream->Close()) << stream->error();
            EXPECT_EQ(FileBytes(path), model);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(static_cast<std::size_t>(st.st_size), size);
            // Blocks of 512 bytes; the file system's own block rounds the last one up.
            EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, size + 65536);
        }
    }
}
#endif

#if !defined(_WIN32)
// Data read from a pipe arrives whole even when it comes in small pieces; a seek back past what
// the buffer holds fails rather than reading the wrong bytes.
TEST(FileStreamTest, PipesWorkInSequence) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::vector<uint8_t> bytes = Pattern(FileStream::kBufferSize * 3 / 2);
    std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size(); done += 1000) {
            std::size_t n = std::min<std::size_t>(1000, bytes.size() - done);
            ASSERT_EQ(::write(fds[1], bytes.data() + done, n), static_cast<ssize_t>(n));
        }
        ::close(fds[1]);
    });
    std::unique_ptr<FileStream> stream(FileStream::Adopt(fds[0], false));
    std::vector<uint8_t> got(bytes.size());
    ASSERT_EQ(stream->Seek(0, 0, 0), 1);
    ASSERT_EQ(stream->Read(got.data(), 14), 14);
    ASSERT_EQ(stream->Seek(14, 0, 0), 1);
    ASSERT_EQ(stream->Read(got.data() + 14, int32_t(got.size() - 14)), int32_t(got.size() - 14));
    writer.join();
    EXPECT_EQ(got, bytes);
    std::vector<uint8_t> more(10);
    EXPECT_EQ(stream->Read(more.data(), 10), 0);  // the end of the data
    EXPECT_EQ(stream->Seek(0, 0, 0), 0);
    EXPECT_NE(stream->error(), "");
    stream->Close();
}
#endif

#if !defined(_WIN32)
// Full buffers go to the system behind the module's back: through a pipe the bytes still arrive
// whole and in order, and a failure of a write behind is told by the calls that follow, and at
// Close, never passed over.
TEST(FileStreamTest, WritesBehindArriveInOrderAndFailLoudly) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::vector<uint8_t> bytes = Pattern(FileStream::kBufferSize * 5 + 777);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t piece[65536];
        for (ssize_t n; (n = ::read(fds[0], piece, sizeof piece)) > 0;)
            got.insert(got.end(), piece, piece + n);
        ::close(fds[0]);
    });
    std::unique_ptr<FileStream> out(FileStream::Adopt(fds[1], true));
    for (std::size_t at = 0; at < bytes.size(); at += 24000) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(24000, bytes.size() - at));
        ASSERT_EQ(out->Write(bytes.data() + at, n), n);
    }
    EXPECT_TRUE(out->Close()) << out->error();
    reader.join();
    EXPECT_EQ(got, bytes);

    // Files that may not grow past a limit, with the writer thread from 3 MB on and, for an
    // output known to be large, from the first buffer: the buffers before the limit land, the
    // one across it fails.
    struct Case {
        uint64_t expected;
        std::size_t limit;
    };
    const Case cases[] = {
        {0, (std::size_t{4} << 20) + 100},
        {FileStream::kLargeOutput, (std::size_t{1} << 20) + (std::size_t{1} << 19)}};
    TempDir dir("tavrin_stream_");
    const std::vector<uint8_t> more = Pattern(FileStream::kBufferSize * 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string path = dir.File("limited.bin");
        std::string error;
        std::unique_ptr<FileStream> stream(FileStream::Open(path, true, &error));
        ASSERT_TRUE(stream) << error;
        stream->ExpectBytes(c.expected);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit before = limit;
        limit.rlim_cur = c.limit;
        ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::size_t taken = 0;
        for (std::size_t at = 0; at < more.size(); at += 24000) {
            const auto n = static_cast<int32_t>(std::min<std::size_t>(24000, more.size() - at));
            const int32_t wrote = stream->Write(more.data() + at, n);
            if (wrote == 0) break;
            taken += static_cast<std::size_t>(wrote);
        }
        const int32_t after = stream->Write(more.data(), 10);
        const bool closed = stream->Close();
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_DFL);
        // The failed buffer is found when the next one is full.
        EXPECT_GT(taken, c.limit);
        EXPECT_LE(taken, c.limit + 2 * FileStream::kBufferSize);
        EXPECT_EQ(after, 0);
        EXPECT_FALSE(closed);
        EXPECT_EQ(stream->error().rfind("write: ", 0), 0u) << stream->error();
        EXPECT_EQ(FileBytes(path).size(), c.limit);
        std::remove(path.c_str());
    }
}
#endif

}  // namespace
}  // namespace tavrin::tools
