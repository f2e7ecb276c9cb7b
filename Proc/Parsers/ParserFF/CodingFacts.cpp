/*
 * Turns a stream's header fields and tags into description properties, with times in microseconds.
 * DescribeCodingFacts tests each source value before writing it and takes the duration from
 * OwnStreamDuration, which falls back to ParseDurationTag. AV_NOPTS_VALUE carries "not known"
 * through that chain, so it has to be tested before a time is used.
 */
#include "Proc/Parsers/ParserFF/CodingFacts.h"

#include <boost/rational.hpp>

#include <cctype>
#include <cstring>

#include "Host/FFmpeg/Compat.h"

namespace Quilex::Proc {

namespace {

using Conf::IFormatCodec;

constexpr AVRational MICROSECONDS{1, 1000000};
// Rates above this are timestamp artefacts (millisecond time bases), not a frame rate.
constexpr int MAX_DECLARED_FRAME_RATE = 240;
// A tag claiming more than this is no duration of a real stream (and would overflow).
constexpr int64_t MAX_TAG_HOURS = 1000000;

// Reads the digits at `text` into `value`; false when there is none or too many.
bool ReadDigits(const char*& text, int64_t& value, int maxDigits) {
    value = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        // Checked before the digit is taken, so `value` cannot outgrow `maxDigits` digits: with a
        // limit of 2, "123" fails at the 3.
        if (++digits > maxDigits) {
            return false;
        }
        value = value * 10 + (*text++ - '0');
    }
    return digits > 0;
}

}  // namespace

avTime ParseDurationTag(const char* text) {
    if (text == nullptr) {
        return AV_NOPTS_VALUE;
    }
    int64_t hours = 0;
    int64_t minutes = 0;
    int64_t seconds = 0;
    // The order matters, since each step moves `text` past what it accepted. A mismatch ends the
    // chain at once, so nothing is read beyond the terminating zero of a short text such as
    // "00:10".
    if (!ReadDigits(text, hours, 7) || hours > MAX_TAG_HOURS || *text++ != ':' ||
        !ReadDigits(text, minutes, 2) || minutes > 59 || *text++ != ':' ||
        !ReadDigits(text, seconds, 2) || seconds > 59) {
        return AV_NOPTS_VALUE;
    }
    int64_t micro = 0;
    if (*text == '.') {
        ++text;
        // Nanoseconds as written, rounded to microseconds only at the end of the digits.
        int64_t scale = 100000;
        int64_t rest = 0;
        int digits = 0;
        // `scale` is the worth of the next digit in microseconds and reaches 0 after six digits.
        // The seventh goes to `rest` for rounding and later ones are only counted: "1234567" gives
        // 123456 and rest 7, hence 123457.
        while (std::isdigit(static_cast<unsigned char>(*text))) {
            const int digit = *text++ - '0';
            if (scale > 0) {
                micro += digit * scale;
                scale /= 10;
            } else if (digits == 6) {
                rest = digit;
            }
            ++digits;
        }
        if (digits == 0) {
            return AV_NOPTS_VALUE;
        }
        // Rounding may give a full 1000000, as for ".9999995"; the sum below carries it into the
        // seconds.
        micro += rest >= 5 ? 1 : 0;
    }
    if (*text != '\0') {
        return AV_NOPTS_VALUE;
    }
    return ((hours * 60 + minutes) * 60 + seconds) * 1000000 + micro;
}

avTime OwnStreamDuration(const AVStream& stream) {
    // A container duration of 0 counts as unknown and lets the tag decide.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.num > 0 &&
        stream.time_base.den > 0) {
        return av_rescale_q(stream.duration, stream.time_base, MICROSECONDS);
    }
    // Without flags the lookup ignores case but needs the whole key, so "duration" matches and
    // "DURATION-eng" does not.
    const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
    return tag ? ParseDurationTag(tag->value) : AV_NOPTS_VALUE;
}

avTime OwnDurationOrFile(const AVStream* stream, avTime fileDuration) {
    const avTime own = stream ? OwnStreamDuration(*stream) : AV_NOPTS_VALUE;
    // A tag of "00:00:00" is a known duration of 0 and wins over the file's.
    return own != AV_NOPTS_VALUE ? own : fileDuration;
}

bool FrameRateIsEstimated(const AVStream& stream) {
    // The rate described is the first of these that is set, capped at the maximum.
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0) {
            // Integer division drops the fraction: 481/2 becomes 240 and passes as declared, while
            // 241/1 does not. A valid average rate settles the answer, even when the base rate
            // would differ.
            return rate.num / rate.den > MAX_DECLARED_FRAME_RATE;
        }
    }
    return true;
}

void DescribeCodingFacts(const AVStream& stream, Conf::IFormatCodec& description) {
    const AVCodecParameters* par = stream.codecpar;
    if (par == nullptr) {
        return;
    }
    Core::Property& properties = description.Properties();
    if (par->profile != FF::Profile::UNKNOWN) {
        properties.SetChildT(IFormatCodec::TAG_CODEC_PROFILE, static_cast<int64_t>(par->profile));
        if (const char* name = avcodec_profile_name(par->codec_id, par->profile)) {
            properties.SetChildT(IFormatCodec::TAG_CODEC_PROFILE_NAME, std::string(name));
        }
    }
    if (par->level != FF::Profile::LEVEL_UNKNOWN && par->level > 0) {
        properties.SetChildT(IFormatCodec::TAG_CODEC_LEVEL, static_cast<int64_t>(par->level));
    }
    if (par->bits_per_raw_sample > 0) {
        properties.SetChildT(IFormatCodec::TAG_BITS_PER_RAW_SAMPLE,
                             static_cast<int64_t>(par->bits_per_raw_sample));
    }
    // Guards both uses of the time base: boost::rational throws on a zero denominator, and the
    // start time cannot be converted without a valid base. A start of 0 or below is still written.
    if (stream.time_base.num > 0 && stream.time_base.den > 0) {
        properties.SetChildT(IFormatCodec::TAG_TIME_BASE,
                             boost::rational<int64_t>(stream.time_base.num, stream.time_base.den));
        if (stream.start_time != AV_NOPTS_VALUE) {
            properties.SetChildT(IFormatCodec::TAG_STREAM_START_TIME,
                                 av_rescale_q(stream.start_time, stream.time_base, MICROSECONDS));
        }
    }
    if (stream.nb_frames > 0) {
        properties.SetChildT(IFormatCodec::TAG_FRAME_COUNT, stream.nb_frames);
    }
    // The file's duration is not substituted here, so the property stays a fact of this stream
    // alone.
    if (const avTime own = OwnStreamDuration(stream); own != AV_NOPTS_VALUE) {
        properties.SetChildT(IFormatCodec::TAG_OWN_DURATION, own);
    }
}

}  // namespace Quilex::Proc
