// Format descriptions over a Core::Property tree.
//
// The interfaces form a diamond (every description is an IFormat, every stream
// description an IFormatCodec), so the implementation is layered the same way with
// templates: FormatTree<I> implements IFormat for any interface I, CodecTree<I> adds
// IFormatCodec on top, and each concrete class adds only its own setters. Every setter
// therefore exists once, whatever the kind of description.
#include <cstdint>
#include <limits>
#include <numeric>

#include "Host/Conf/Format.h"

namespace Quilex::Conf {
namespace {

using Core::Property;
using Rational = Property::Rational;

template <class Interface>
class FormatTree : public Interface {
public:
    void SetMetadata(const Property& metadata) override {
        m_properties.SetChild(IFormat::TAG_METADATA, metadata);
    }
    Property GetProperties() const override { return m_properties; }
    void SetProperties(const Property& properties) override { m_properties = properties; }
    Property& Properties() override { return m_properties; }
    const Property& Properties() const override { return m_properties; }

private:
    Property m_properties;
};

template <class Interface>
class CodecTree : public FormatTree<Interface> {
public:
    void SetStreamMetadata(const Property& metadata) override {
        this->Properties().SetChild(IFormatCodec::TAG_STREAM_METADATA, metadata);
    }
    void SetExtradata(SP<const IBlob> extradata) override {
        const int64_t size = extradata ? static_cast<int64_t>(extradata->GetSize()) : 0;
        m_extradata = std::move(extradata);
        this->Properties().SetChildT(IFormatCodec::TAG_EXTRADATA_SIZE, size);
    }
    SP<const IBlob> GetExtradata() const override { return m_extradata; }
    void SetLanguage(const std::string& language) override {
        this->Properties().SetChildT(IFormatCodec::TAG_LANGUAGE, language);
    }

protected:
    // The integer child `key`, or `fallback` when it is absent or not a number.
    int64_t IntOr(const std::string& key, int64_t fallback) const {
        const Property* child = this->Properties().FindChild(key);
        if (!child) {
            return fallback;
        }
        if (const auto* value = std::get_if<int64_t>(&child->GetValue())) {
            return *value;
        }
        return fallback;
    }

private:
    SP<const IBlob> m_extradata;
};

// width*num : height*den in lowest terms, computed without overflow: each product of
// two 32-bit values fits 64 unsigned bits; in the (absurd) case that the reduced pair
// still does not fit a signed rational it is halved, or saturated when the ratio itself
// is too large.
Rational DisplayAspect(unsigned width, unsigned height, unsigned num, unsigned den) {
    uint64_t a = uint64_t{width} * num;
    uint64_t b = uint64_t{height} * den;
    if (a == 0 || b == 0) {
        return Rational(0, 1);
    }
    const uint64_t g = std::gcd(a, b);
    a /= g;
    b /= g;
    constexpr auto LARGEST = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    while (a > LARGEST || b > LARGEST) {
        if (b == 1) {
            a = LARGEST;  // saturate: the ratio itself is beyond a signed 64-bit number
            break;
        }
        a >>= 1;
        b >>= 1;
    }
    return Rational(static_cast<int64_t>(a), static_cast<int64_t>(b));
}

class FormatFile final : public RefCounted<FormatTree<IFormatFile>> {
public:
    void SetQuilexSpecificMetadata(const std::string& text) override {
        Properties().SetChildT(TAG_QUILEX_SPECIFIC_METADATA, text);
    }
};

class FormatCodecUndefined final : public RefCounted<CodecTree<IFormatCodec>> {
public:
    MediaType GetMediaType() const override { return MEDIA_TYPE_UNKNOWN; }
};

class FormatCodecVideo final : public RefCounted<CodecTree<IFormatCodecVideo>> {
public:
    MediaType GetMediaType() const override { return MEDIA_TYPE_VIDEO; }

    void SetFrameRate(unsigned num, unsigned den) override {
        const Rational fps = den == 0 ? Rational(0, 1) : Rational(num, den);
        Properties().SetChildT(TAG_FPS, fps);
    }
    void SetPixelFormat(PixFmt format) override {
        Properties().SetChildT(TAG_PIXEL_FORMAT, static_cast<int64_t>(format));
    }
    PixFmt GetPixelFormat() const override {
        return static_cast<PixFmt>(IntOr(TAG_PIXEL_FORMAT, static_cast<int64_t>(PixFmt::UNKNOWN)));
    }
    void InitByPixelAspect(unsigned width, unsigned height, unsigned aspectNum,
                           unsigned aspectDen) override {
        // An unknown sample aspect means square pixels.
        if (aspectNum == 0 || aspectDen == 0) {
            aspectNum = aspectDen = 1;
        }
        Properties().SetChildT(TAG_WIDTH, int64_t{width});
        Properties().SetChildT(TAG_HEIGHT, int64_t{height});
        Properties().SetChildT(TAG_PIXEL_ASPECT, Rational(aspectNum, aspectDen));
        Properties().SetChildT(TAG_DISPLAY_ASPECT,
                               DisplayAspect(width, height, aspectNum, aspectDen));
    }
    void SetSphericalInfo(const SphericalInfo& info) override {
        Property spherical(TAG_SPHERICAL);
        spherical.SetChildT("yaw", int64_t{info.yaw});
        spherical.SetChildT("pitch", int64_t{info.pitch});
        spherical.SetChildT("roll", int64_t{info.roll});
        Properties().SetChild(TAG_SPHERICAL, spherical);
    }
};

class FormatCodecAudio final : public RefCounted<CodecTree<IFormatCodecAudio>> {
public:
    MediaType GetMediaType() const override { return MEDIA_TYPE_AUDIO; }

    void SetSampleFormat(SampleFormats format) override {
        Properties().SetChildT(TAG_SAMPLE_FORMAT, static_cast<int64_t>(format));
    }
    void SetChannelLayout(ChannelLayout layout) override {
        Properties().SetChildT(TAG_CHANNEL_LAYOUT, static_cast<int64_t>(layout));
        // An unknown layout says nothing about the count; keep whatever is there.
        const LayoutRecord& record = LayoutRecord::Find(layout);
        if (record.layout != ChannelLayout::UNKNOWN) {
            Properties().SetChildT(TAG_CHANNELS, int64_t{record.channels});
        }
    }
    ChannelLayout GetChannelLayout() const override {
        return static_cast<ChannelLayout>(
            IntOr(TAG_CHANNEL_LAYOUT, static_cast<int64_t>(ChannelLayout::UNKNOWN)));
    }
    void SetBlockAlignment(int alignment) override {
        Properties().SetChildT(TAG_BLOCK_ALIGNMENT, int64_t{alignment});
    }
};

class FormatCodecSubtitle final : public RefCounted<CodecTree<IFormatCodecSubtitle>> {
public:
    MediaType GetMediaType() const override { return MEDIA_TYPE_SUBTITLE; }
};

}  // namespace

SP<IFormatFile> IFormatFile::Create() { return MakeRef<FormatFile>(); }
SP<IFormatCodec> IFormatCodec::CreateUndefined() { return MakeRef<FormatCodecUndefined>(); }
SP<IFormatCodecVideo> IFormatCodecVideo::Create() { return MakeRef<FormatCodecVideo>(); }
SP<IFormatCodecAudio> IFormatCodecAudio::Create() { return MakeRef<FormatCodecAudio>(); }
SP<IFormatCodecSubtitle> IFormatCodecSubtitle::Create() { return MakeRef<FormatCodecSubtitle>(); }

}  // namespace Quilex::Conf
