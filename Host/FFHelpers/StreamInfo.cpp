// Facts about streams read from their codec parameters and dictionaries.
#include "Host/FFHelpers/FFHelpers.h"

namespace Quilex {
namespace {

bool ValidRatio(AVRational r) { return r.num > 0 && r.den > 0; }

}  // namespace

// Each call passes the previous entry back in, so the walk resumes just after it; the null start
// gives the first entry.
void PutMetadata(const AVDictionary* dict, Core::Property& target) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        target.SetChildT(entry->key, std::string(entry->value));
    }
}

// With flags 0 an entry under the same key is replaced, and key and value are copied. The
// pointed-to dictionary may be null: it is then allocated.
bool PutMetadata(AVDictionary** dict, const std::string& key, const std::string& value) {
    return dict && av_dict_set(dict, key.c_str(), value.c_str(), 0) >= 0;
}

int ChannelCountOf(const AVCodecParameters* par) { return par ? par->ch_layout.nb_channels : 0; }

uint64_t ChannelMaskOf(const AVCodecParameters* par) {
    // The mask shares a union with the map of custom layouts, so it is only read when the order is
    // native.
    if (!par || par->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) {
        return 0;
    }
    return par->ch_layout.u.mask;
}

int64_t GetAudioBitrate(const AVCodecParameters* par) {
    if (!par) {
        return 0;
    }
    if (par->bit_rate > 0) {
        return par->bit_rate;
    }
    // Codecs with a fixed sample size (PCM, fixed-rate ADPCM): the rate follows from it.
    const int bits = av_get_bits_per_sample(par->codec_id);
    const int channels = ChannelCountOf(par);
    if (bits <= 0 || par->sample_rate <= 0 || channels <= 0) {
        return 0;
    }
    // Widened first, so the product is computed in 64 bits: 48000 Hz, 2 channels, 16 bits give
    // 1536000.
    return int64_t{par->sample_rate} * channels * bits;
}

void GetStreamAspect(const AVStream* stream, int64_t* num, int64_t* den) {
    AVRational aspect{1, 1};
    // The container's ratio wins over the codec's, and square pixels are the fallback. An unset
    // 0/1 fails the check, so 0/1 here with 16/15 in the codec parameters gives 16/15.
    if (stream && ValidRatio(stream->sample_aspect_ratio)) {
        aspect = stream->sample_aspect_ratio;
    } else if (stream && stream->codecpar && ValidRatio(stream->codecpar->sample_aspect_ratio)) {
        aspect = stream->codecpar->sample_aspect_ratio;
    }
    if (num) {
        *num = aspect.num;
    }
    if (den) {
        *den = aspect.den;
    }
}

}  // namespace Quilex
