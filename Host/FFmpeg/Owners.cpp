/*
 * Releases each kind of FFmpeg object with the library call that matches how it was obtained, so
 * that the unique_ptr aliases can own them. Calls that take a double pointer clear just the local
 * parameter.
 */
#include "Host/FFmpeg/Owners.h"

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::FF {

void PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }

void InputContextDeleter::operator()(AVFormatContext* c) const { avformat_close_input(&c); }

void FormatContextDeleter::operator()(AVFormatContext* c) const { avformat_free_context(c); }

void IOContextDeleter::operator()(AVIOContext* io) const {
    // The buffer has to go first: avio_context_free releases the structure alone and would leak
    // it, and afterwards the pointer to it would be gone.
    if (io) {
        av_freep(&io->buffer);
    }
    avio_context_free(&io);
}

void OpenedIOContextDeleter::operator()(AVIOContext* io) const { avio_closep(&io); }

void BufferPoolDeleter::operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }

void CodecContextDeleter::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }

void CodecParametersDeleter::operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }

void FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }

void BSFContextDeleter::operator()(AVBSFContext* c) const { av_bsf_free(&c); }

void DictionaryDeleter::operator()(AVDictionary* d) const { av_dict_free(&d); }

void SwsContextDeleter::operator()(SwsContext* c) const { sws_freeContext(c); }

void AvFreeDeleter::operator()(void* p) const { av_free(p); }

}  // namespace Quilex::FF
