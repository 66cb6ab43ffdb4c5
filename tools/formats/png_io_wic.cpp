// PNG reading and writing through the Windows Imaging Component (the Windows build).
//
// WIC decodes the pixels and keeps palette indices; the chunks that say what the picture is
// (IHDR, tRNS, pHYs) are read from the file's bytes here, so that both builds decide the same
// things from the same fields: which depth the picture gets, whether transparency was dropped,
// and the resolution in exact pixels per metre. The frame's GetResolution cannot serve: it
// answers 96 dpi for a file without pHYs, and (in Wine 8) there is no pHYs metadata to query.
#include <objidl.h>
#include <wincodec.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "tools/formats/png_chunks.h"
#include "tools/formats/png_io.h"
#include "tools/formats/png_kinds.h"

namespace tavrin::tools {
namespace {

// A COM interface pointer released at the end of its scope.
template <class T>
class Com {
  public:
    Com() = default;
    ~Com() {
        if (p_ != nullptr) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T** Put() { return &p_; }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

  private:
    T* p_ = nullptr;
};

// COM for the calling thread. A thread that already has another apartment keeps it; WIC works
// in either.
class ComScope {
  public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

  private:
    HRESULT hr_;
};

// What a failed call means, in words.
std::string Reason(HRESULT hr) {
    switch (hr) {
        case E_OUTOFMEMORY:
            return "out of memory";
        case REGDB_E_CLASSNOTREG:
            return "the Windows Imaging Component is not installed";
        case WINCODEC_ERR_COMPONENTNOTFOUND:
            return "the Windows Imaging Component has no PNG codec";
        // The signature and IHDR are checked before the decoder sees the file, so whatever
        // the decoder refuses after them is damage.
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT:
        case WINCODEC_ERR_BADHEADER:
        case WINCODEC_ERR_BADIMAGE:
        case WINCODEC_ERR_BADSTREAMDATA:
        case WINCODEC_ERR_FRAMEMISSING:
            return "the PNG data is damaged";
        default:
            break;
    }
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == '.' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    if (length > 0) return text;
    std::snprintf(text, sizeof text, "the Windows Imaging Component failed (error 0x%08lX)",
                  static_cast<unsigned long>(hr));
    return text;
}

bool Check(HRESULT hr, std::string* error) {
    if (SUCCEEDED(hr)) return true;
    *error = Reason(hr);
    return false;
}

bool CreateFactory(Com<IWICImagingFactory>* factory, std::string* error) {
    return Check(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(factory->Put())),
                 error);
}

// How the frame's pixels become picture rows.
enum class Delivery {
    kAsIs,        // the picture's own layout: packed indices or greys, or blue, green, red
    kTwoBit,      // packed 2-bit values, widened to 4
    kComponents,  // channels of 8 or 16 bits, converted pixel by pixel
};

struct FrameFormat {
    const GUID* format;
    int bits;  // per pixel
    Delivery delivery;
    int channels;      // 1 (grey), 3 or 4 (the fourth being alpha or unused)
    int channelBytes;  // 1, or 2 for 16-bit channels (little-endian)
    bool redFirst;     // the order is red, green, blue rather than blue, green, red
};

const FrameFormat kFrameFormats[] = {
    {&GUID_WICPixelFormat1bppIndexed, 1, Delivery::kAsIs, 1, 1, false},
    {&GUID_WICPixelFormat2bppIndexed, 2, Delivery::kTwoBit, 1, 1, false},
    {&GUID_WICPixelFormat4bppIndexed, 4, Delivery::kAsIs, 1, 1, false},
    {&GUID_WICPixelFormat8bppIndexed, 8, Delivery::kAsIs, 1, 1, false},
    {&GUID_WICPixelFormatBlackWhite, 1, Delivery::kAsIs, 1, 1, false},
    {&GUID_WICPixelFormat2bppGray, 2, Delivery::kTwoBit, 1, 1, false},
    {&GUID_WICPixelFormat4bppGray, 4, Delivery::kAsIs, 1, 1, false},
    {&GUID_WICPixelFormat8bppGray, 8, Delivery::kAsIs, 1, 1, false},
    {&GUID_WICPixelFormat16bppGray, 16, Delivery::kComponents, 1, 2, false},
    {&GUID_WICPixelFormat24bppBGR, 24, Delivery::kAsIs, 3, 1, false},
    {&GUID_WICPixelFormat24bppRGB, 24, Delivery::kComponents, 3, 1, true},
    {&GUID_WICPixelFormat32bppBGR, 32, Delivery::kComponents, 4, 1, false},
    {&GUID_WICPixelFormat32bppBGRA, 32, Delivery::kComponents, 4, 1, false},
    {&GUID_WICPixelFormat32bppRGBA, 32, Delivery::kComponents, 4, 1, true},
    {&GUID_WICPixelFormat48bppRGB, 48, Delivery::kComponents, 3, 2, true},
    {&GUID_WICPixelFormat48bppBGR, 48, Delivery::kComponents, 3, 2, false},
    {&GUID_WICPixelFormat64bppRGBA, 64, Delivery::kComponents, 4, 2, true},
    {&GUID_WICPixelFormat64bppBGRA, 64, Delivery::kComponents, 4, 2, false},
};

const FrameFormat* FindFrameFormat(const GUID& format) {
    for (const FrameFormat& f : kFrameFormats) {
        if (IsEqualGUID(*f.format, format)) return &f;
    }
    return nullptr;
}

// Pixel x of a grey picture's row from an 8-bit grey level: the level cut to the file's depth
// is the index into the picture's greys.
void PutGrey(uint8_t grey, int greyBits, uint32_t x, uint16_t bitCount, uint8_t* row) {
    if (x % (8 / bitCount) == 0) row[x / (8 / bitCount)] = 0;
    const auto index = static_cast<uint8_t>(grey >> (8 - greyBits));
    const int shift = 8 - bitCount * (static_cast<int>(x % (8 / bitCount)) + 1);
    row[x / (8 / bitCount)] |= static_cast<uint8_t>(index << shift);
}

// One row of channels into the picture's row: blue, green, red for 24-bit pictures, otherwise a
// grey level cut to the picture's depth and packed. 16-bit channels keep their high byte, as
// libpng's strip does.
void ConvertComponents(const FrameFormat& f, const uint8_t* source, int greyBits, Picture* p,
                       uint8_t* row) {
    const int pixelBytes = f.channels * f.channelBytes;
    const int high = f.channelBytes - 1;
    auto channel = [&](uint32_t x, int c) {
        return source[static_cast<std::size_t>(x) * pixelBytes + c * f.channelBytes + high];
    };
    const int blue = f.redFirst ? 2 : 0;
    const int red = f.redFirst ? 0 : 2;
    if (p->bitCount == 24) {
        for (uint32_t x = 0; x < p->width; ++x) {
            row[3 * x] = channel(x, f.channels == 1 ? 0 : blue);
            row[3 * x + 1] = channel(x, f.channels == 1 ? 0 : 1);
            row[3 * x + 2] = channel(x, f.channels == 1 ? 0 : red);
        }
        return;
    }
    for (uint32_t x = 0; x < p->width; ++x) {
        PutGrey(channel(x, f.channels == 1 ? 0 : 1), greyBits, x, p->bitCount, row);
    }
}

// One row of indices of `bits` bits into greys, as a grey picture's row.
void ConvertIndexedGrey(const uint8_t* source, int bits, const uint8_t* greyOf, int greyBits,
                        Picture* p, uint8_t* row) {
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (uint32_t x = 0; x < p->width; ++x) {
        const int shift = 8 - bits * (static_cast<int>(x % perByte) + 1);
        const int index = source[x / perByte] >> shift & mask;
        PutGrey(greyOf[index], greyBits, x, p->bitCount, row);
    }
}

}  // namespace

struct PngReader::State {
    ComScope com;  // first, so that it ends after every interface below
    std::FILE* file = nullptr;
    std::size_t taken = 0;
    // The file's bytes as the decoder reads them: the lead, then the chunks it needs.
    std::vector<uint8_t> bytes;
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    PngHeader png;
    Picture header;  // the geometry, without pixels
    const FrameFormat* format = nullptr;
    bool indexedGrey = false;
    bool convert = false;
    int greyBits = 8;
    uint8_t greyOf[256] = {};
    UINT stride = 0;
    std::vector<uint8_t> source;  // one row as the decoder gives it, when it needs converting
    uint32_t rowsRead = 0;
    bool begun = false;
    bool failed = false;

    bool OpenFrame(std::string* error);
};

// The decoder over the gathered bytes, and how its pixels become rows. WIC's PNG decoder keeps
// the decoded picture itself: rows are copied out of it one at a time.
bool PngReader::State::OpenFrame(std::string* error) {
    if (!CreateFactory(&factory, error)) return false;
    if (!Check(factory->CreateStream(stream.Put()), error)) return false;
    if (!Check(stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())),
               error)) {
        return false;
    }
    if (!Check(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.Put()), error) ||
        !Check(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), error)) {
        return false;
    }
    if (!Check(decoder->GetFrame(0, frame.Put()), error)) return false;
    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID pixelFormat{};
    if (!Check(frame->GetSize(&width, &height), error) ||
        !Check(frame->GetPixelFormat(&pixelFormat), error)) {
        return false;
    }
    if (width != png.width || height != png.height) {
        *error = "the PNG decoder gives another size than the header";
        return false;
    }
    const FrameFormat* f = FindFrameFormat(pixelFormat);
    const bool indexed =
        f != nullptr && (IsEqualGUID(pixelFormat, GUID_WICPixelFormat1bppIndexed) ||
                         IsEqualGUID(pixelFormat, GUID_WICPixelFormat2bppIndexed) ||
                         IsEqualGUID(pixelFormat, GUID_WICPixelFormat4bppIndexed) ||
                         IsEqualGUID(pixelFormat, GUID_WICPixelFormat8bppIndexed));
    // Indices must stay indices, and rows taken as they come must have the picture's depth.
    // A grey file with a transparency chunk may come as indices into greys with alpha.
    indexedGrey = indexed && !png.kind.palette && !png.kind.color;
    if (f == nullptr || (indexed != png.kind.palette && !indexedGrey) ||
        (f->delivery == Delivery::kAsIs && !indexedGrey && f->bits != header.bitCount) ||
        (f->delivery == Delivery::kTwoBit && header.bitCount != 4)) {
        *error = "the PNG decoder gives this picture in a pixel format tavrin does not take";
        return false;
    }
    format = f;
    if (indexed) {
        Com<IWICPalette> palette;
        if (!Check(factory->CreatePalette(palette.Put()), error) ||
            !Check(frame->CopyPalette(palette.Get()), error)) {
            return false;
        }
        WICColor colors[256];
        UINT count = 0;
        if (!Check(palette->GetColors(256, colors, &count), error)) return false;
        for (UINT i = 0; i < count && i < 256; ++i) {
            if (indexedGrey) {
                greyOf[i] = static_cast<uint8_t>(colors[i] >> 8);
            } else {
                header.palette[i] = {static_cast<uint8_t>(colors[i] >> 16),
                                     static_cast<uint8_t>(colors[i] >> 8),
                                     static_cast<uint8_t>(colors[i])};
            }
        }
    }
    const uint64_t stride64 = (static_cast<uint64_t>(width) * f->bits + 7) / 8;
    if (stride64 > 0x7FFFFFFFu) {
        *error = "not enough memory for the picture";
        return false;
    }
    stride = static_cast<UINT>(stride64);
    convert = f->delivery == Delivery::kComponents || indexedGrey;
    if (convert) {
        try {
            source.resize(stride);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the picture";
            return false;
        }
    }
    greyBits = png.kind.bitDepth > 8 ? 8 : png.kind.bitDepth;
    return true;
}

PngReader::PngReader(std::FILE* file, const uint8_t* taken, std::size_t takenBytes)
    : state_(new State) {
    State& s = *state_;
    s.file = file;
    s.taken = takenBytes < kPngLeadBytes ? takenBytes : kPngLeadBytes;
    s.bytes.assign(kPngLeadBytes, 0);
    if (s.taken > 0) std::memcpy(s.bytes.data(), taken, s.taken);
}

PngReader::~PngReader() = default;

bool PngReader::Begin(Picture* header, uint64_t maxPixels, std::string* error) {
    State& s = *state_;
    if (s.begun) {
        *error = "the PNG reader has begun already";
        return false;
    }
    s.begun = true;
    s.failed = true;  // until the decoder is ready
    // The header first, so that a picture above the limit is refused before the rest is read.
    PngChunkInfo info;
    if (!ReadPngLead(s.file, s.bytes.data(), s.taken, maxPixels, &s.png, error) ||
        !StartPicture(s.png, &s.header, error) ||
        !ReadPngChunks(s.file, s.png.kind, &s.bytes, &info, error)) {
        return false;
    }
    if (s.bytes.size() > 0xFFFFFFFFu) {
        *error = "not enough memory for the file";
        return false;
    }
    Picture& p = s.header;
    p.alphaDropped = info.hasTransparency || s.png.kind.alpha;
    p.channelsCut = s.png.kind.bitDepth == 16;
    p.xPixelsPerMetre = info.xPixelsPerMetre;
    p.yPixelsPerMetre = info.yPixelsPerMetre;
    if (!s.com.Ok()) {
        *error = "COM could not be started";
        return false;
    }
    if (!s.OpenFrame(error)) return false;
    *header = p;
    s.failed = false;
    return true;
}

bool PngReader::ReadRow(uint8_t* row, std::string* error) {
    State& s = *state_;
    if (s.failed || !s.begun || s.rowsRead >= s.header.height) {
        *error = "the PNG reader gives no more rows";
        return false;
    }
    Picture& p = s.header;
    const WICRect rect{0, static_cast<INT>(s.rowsRead), static_cast<INT>(p.width), 1};
    uint8_t* target = s.convert ? s.source.data() : row;
    if (!Check(s.frame->CopyPixels(&rect, s.stride, s.stride, target), error)) {
        s.failed = true;
        return false;
    }
    if (s.indexedGrey) {
        ConvertIndexedGrey(s.source.data(), s.format->bits, s.greyOf, s.greyBits, &p, row);
    } else if (s.convert) {
        ConvertComponents(*s.format, s.source.data(), s.greyBits, &p, row);
    } else if (s.format->delivery == Delivery::kTwoBit) {
        WidenTwoBitRow(row, p.width);
    }
    ClearRowPadding(p, row);
    ++s.rowsRead;
    if (s.rowsRead == p.height) {
        // The decoder's copy of the picture, and the file's, go as soon as the last row is out.
        s.frame.Reset();
        s.decoder.Reset();
        s.stream.Reset();
        std::vector<uint8_t>().swap(s.bytes);
    }
    return true;
}

std::vector<std::string> PngReader::Warnings() const {
    std::vector<std::string> warnings;
    const State& s = *state_;
    if (s.header.channelsCut) warnings.emplace_back("16-bit channels cut to 8 bits");
    if (s.header.alphaDropped) {
        warnings.emplace_back("transparency dropped, a BMP file has no alpha");
    }
    return warnings;
}

namespace {

// The encoder's output: a stream that only appends to the open file, so that it may be a pipe.
// A seek to anywhere but the current position fails.
class FileOutStream final : public IStream {
  public:
    explicit FileOutStream(std::FILE* file) : file_(file) {}
    virtual ~FileOutStream() = default;

    const std::string& error() const { return error_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) ||
            IsEqualIID(iid, IID_IStream)) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* done) override {
        if (done != nullptr) *done = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG length, ULONG* done) override {
        const std::size_t written = std::fwrite(data, 1, length, file_);
        position_ += written;
        if (done != nullptr) *done = static_cast<ULONG>(written);
        if (written == length) return S_OK;
        if (error_.empty()) error_ = std::strerror(errno);
        return STG_E_WRITEFAULT;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* position) override {
        uint64_t target = position_;
        if (origin == STREAM_SEEK_SET) {
            target = static_cast<uint64_t>(move.QuadPart);
        } else if (origin == STREAM_SEEK_CUR) {
            target = position_ + static_cast<uint64_t>(move.QuadPart);
        } else {
            target = position_ + static_cast<uint64_t>(move.QuadPart);  // the end is here
        }
        if (target != position_) {
            if (error_.empty()) error_ = "the PNG encoder tried to seek in its output";
            return STG_E_INVALIDFUNCTION;
        }
        if (position != nullptr) position->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        return std::fflush(file_) == 0 ? S_OK : STG_E_WRITEFAULT;
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }

  private:
    std::FILE* file_;
    LONG references_ = 1;
    uint64_t position_ = 0;
    std::string error_;
};

// Metres per inch: WIC takes the resolution in dots per inch, pHYs holds pixels per metre.
constexpr double kMetresPerInch = 0.0254;

}  // namespace

struct PngWriter::State {
    ComScope com;  // first, so that it ends after every interface below
    Com<IWICImagingFactory> factory;
    Com<FileOutStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    std::FILE* file = nullptr;
    uint32_t height = 0;
    uint32_t rowBytes = 0;
    uint32_t rowsWritten = 0;
    bool failed = false;

    // The stream's own reason when the failure began there.
    bool Fail(HRESULT hr, std::string* error) {
        failed = true;
        *error = stream.Get() != nullptr && !stream->error().empty() ? stream->error() : Reason(hr);
        return false;
    }
};

// WIC has no effort setting and works on one thread.
PngWriter::PngWriter(const PngSettings& settings) : settings_(settings) {}
PngWriter::~PngWriter() = default;

bool PngWriter::Begin(std::FILE* file, const Picture& header, std::string* error) {
    if (state_) {
        *error = "the PNG writer is already in use";
        return false;
    }
    if (!CheckWritable(header, error)) return false;
    state_.reset(new (std::nothrow) State);
    if (!state_) {
        *error = "out of memory";
        return false;
    }
    State& s = *state_;
    s.file = file;
    s.height = header.height;
    s.rowBytes = header.rowBytes;
    s.failed = true;  // until the header is written
    if (!s.com.Ok()) {
        *error = "COM could not be started";
        return false;
    }
    if (!CreateFactory(&s.factory, error)) return false;
    *s.stream.Put() = new (std::nothrow) FileOutStream(file);
    if (s.stream.Get() == nullptr) {
        *error = "out of memory";
        return false;
    }
    HRESULT hr = s.factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, s.encoder.Put());
    if (SUCCEEDED(hr)) hr = s.encoder->Initialize(s.stream.Get(), WICBitmapEncoderNoCache);
    Com<IPropertyBag2> options;
    if (SUCCEEDED(hr)) hr = s.encoder->CreateNewFrame(s.frame.Put(), options.Put());
    if (SUCCEEDED(hr)) hr = s.frame->Initialize(options.Get());
    if (SUCCEEDED(hr)) hr = s.frame->SetSize(header.width, header.height);
    if (SUCCEEDED(hr) && header.xPixelsPerMetre != 0 && header.yPixelsPerMetre != 0) {
        hr = s.frame->SetResolution(header.xPixelsPerMetre * kMetresPerInch,
                                    header.yPixelsPerMetre * kMetresPerInch);
    }
    const GUID* wanted = &GUID_WICPixelFormat24bppBGR;
    if (header.bitCount == 1) wanted = &GUID_WICPixelFormat1bppIndexed;
    if (header.bitCount == 4) wanted = &GUID_WICPixelFormat4bppIndexed;
    if (header.bitCount == 8) wanted = &GUID_WICPixelFormat8bppIndexed;
    WICPixelFormatGUID format = *wanted;
    if (SUCCEEDED(hr)) hr = s.frame->SetPixelFormat(&format);
    if (FAILED(hr)) return s.Fail(hr, error);
    if (!IsEqualGUID(format, *wanted)) {
        *error =
            "the PNG encoder cannot write " + std::to_string(header.bitCount) + "-bit pictures";
        return false;
    }
    if (header.bitCount <= 8) {
        WICColor colors[256];
        const UINT count = 1u << header.bitCount;
        for (UINT i = 0; i < count; ++i) {
            colors[i] = 0xFF000000u | static_cast<WICColor>(header.palette[i][0]) << 16 |
                        static_cast<WICColor>(header.palette[i][1]) << 8 | header.palette[i][2];
        }
        Com<IWICPalette> palette;
        hr = s.factory->CreatePalette(palette.Put());
        if (SUCCEEDED(hr)) hr = palette->InitializeCustom(colors, count);
        if (SUCCEEDED(hr)) hr = s.frame->SetPalette(palette.Get());
        if (FAILED(hr)) return s.Fail(hr, error);
    }
    s.failed = false;
    return true;
}

bool PngWriter::WriteRow(const uint8_t* row, std::string* error) {
    if (!state_ || state_->failed || state_->rowsWritten >= state_->height) {
        *error = "the PNG writer takes no more rows";
        return false;
    }
    State& s = *state_;
    const HRESULT hr = s.frame->WritePixels(1, s.rowBytes, s.rowBytes, const_cast<BYTE*>(row));
    if (FAILED(hr)) return s.Fail(hr, error);
    ++s.rowsWritten;
    return true;
}

bool PngWriter::Finish(std::string* error) {
    if (!state_ || state_->failed || state_->rowsWritten != state_->height) {
        *error = "the PNG writer has not had every row";
        return false;
    }
    State& s = *state_;
    HRESULT hr = s.frame->Commit();
    if (SUCCEEDED(hr)) hr = s.encoder->Commit();
    if (FAILED(hr)) return s.Fail(hr, error);
    s.failed = true;  // nothing more after the end
    if (std::fflush(s.file) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavrin::tools
