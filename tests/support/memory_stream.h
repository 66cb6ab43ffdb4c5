// An in-memory ConvStream for tests, benchmarks and fuzzing, with faults on demand.
#ifndef TAVRIN_TESTS_SUPPORT_MEMORY_STREAM_H
#define TAVRIN_TESTS_SUPPORT_MEMORY_STREAM_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/conv.h"
#include "platform/stream_call.h"
#if defined(_WIN32)
#include "host/msvc_throw.h"
#endif

namespace tavrin::test {

// What a stream's IOStreamException becomes inside the module: itself where the stream and the
// module share a C++ runtime; on Windows, where the stream raises it as a host built with
// Microsoft's compiler does, the guard's HostStreamFault.
#if defined(_WIN32)
using StreamExceptionInside = platform::HostStreamFault;
#else
using StreamExceptionInside = IOStreamException;
#endif

class MemoryStream : public ConvStream {
public:
    enum class Fault { None, Fail, Throw };

    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

    // At the `call`-th stream call (counted from 1 over Read, Write and Seek), fail it (a short
    // count or a failed seek) or throw IOStreamException (on Windows raised the Microsoft way,
    // from this frame with nothing left to destroy); later calls work again.
    void InjectFault(int call, Fault fault) {
        faultCall_ = call;
        fault_ = fault;
        raise_ = nullptr;
    }
    // At the `call`-th stream call, run `raise`, which raises as another runtime does and never
    // returns (tests/support/host_raise.h).
    void InjectFault(int call, void (*raise)()) {
        faultCall_ = call;
        fault_ = Fault::None;
        raise_ = raise;
    }
    // Reads deliver at most this many bytes per call (0: no limit).
    void SetReadChunk(int32_t chunk) { readChunk_ = chunk; }

    int32_t Read(void* buffer, int32_t count) override {
        if (Faulted()) return count > 0 ? count - 1 : 0;
        ++reads_;
        if (count <= 0 || position_ >= data_.size()) return 0;
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), data_.size() - position_);
        if (readChunk_ > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(readChunk_));
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return static_cast<int32_t>(n);
    }

    int32_t Write(const void* buffer, int32_t count) override {
        if (Faulted()) return count > 0 ? count - 1 : 0;
        ++writes_;
        if (count <= 0) return 0;
        std::size_t end = position_ + static_cast<std::size_t>(count);
        if (end > data_.size()) data_.resize(end);
        std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
        position_ = end;
        return count;
    }

    uint8_t Seek(int32_t position, int32_t /*arg2*/, int32_t /*arg3*/) override {
        if (Faulted()) return 0;
        ++seeks_;
        if (position < 0) return 0;
        position_ = static_cast<std::size_t>(position);
        return 1;
    }

    std::vector<uint8_t>& data() { return data_; }
    std::size_t position() const { return position_; }
    int calls() const { return calls_; }
    int reads() const { return reads_; }
    int writes() const { return writes_; }
    int seeks() const { return seeks_; }

private:
    bool Faulted() {
        ++calls_;
        if (calls_ != faultCall_) return false;
        if (raise_ != nullptr) raise_();
#if defined(_WIN32)
        if (fault_ == Fault::Throw) RaiseStreamException();
#else
        if (fault_ == Fault::Throw) throw IOStreamException();
#endif
        return fault_ == Fault::Fail;
    }

    std::vector<uint8_t> data_;
    std::size_t position_ = 0;
    int32_t readChunk_ = 0;
    int faultCall_ = 0;
    Fault fault_ = Fault::None;
    void (*raise_)() = nullptr;
    int calls_ = 0;
    int reads_ = 0;
    int writes_ = 0;
    int seeks_ = 0;
};

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_SUPPORT_MEMORY_STREAM_H
