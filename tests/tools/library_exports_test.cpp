// What the two shared libraries export, compared name by name with the intended lists
// below, so that an internal function or a library template that leaks out fails here.
//
// Names are demangled, std::string is written short and "[abi:cxx11]" is dropped;
// "typeinfo name for X" and "guard variable for X" are left out because they only ever
// travel with "typeinfo for X" and with X. Type information and virtual tables are
// emitted wherever some code needs them, which inlining decides (the sanitizer build
// emits a few more), so those entries may be absent; every name that is exported must be
// in the table all the same. When a public interface changes on purpose, the failure
// lists the names to add or remove.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/TestMedia.h"

namespace {

// The plug-in: the registration entry point, the parser factories, the settings they
// take, the codec bitstream utilities, and the exceptions the entry points throw.
const char* const PLUGIN_EXPORTS = R"(
Quilex::Proc::CodecParsers::AAC_SAMPLE_RATES
Quilex::Proc::CodecParsers::AnnexBConverter::AnnexBConverter(boost::intrusive_ptr<Quilex::IBlob const>, unsigned long, std::string)
Quilex::Proc::CodecParsers::AnnexBConverter::InsertHeader(Quilex::IDataPacket const&)
Quilex::Proc::CodecParsers::AnnexBConverter::ParameterSets()
Quilex::Proc::CodecParsers::AnnexBConverter::~AnnexBConverter()
Quilex::Proc::CodecParsers::ADTSHeaderToASCExtradata(boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::ADTSHeaderToData(Quilex::Proc::CodecParsers::ADTSHeader const&)
Quilex::Proc::CodecParsers::ADTStoASC(Quilex::Proc::CodecParsers::ADTSHeader const&)
Quilex::Proc::CodecParsers::ASCExtradataToADTSFixedHeader(boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::ASCtoADTS(Quilex::Proc::CodecParsers::AudioSpecificConfig const&)
Quilex::Proc::CodecParsers::AudioSpecificConfig::SampleRateToSamplingIndex(unsigned int)
Quilex::Proc::CodecParsers::AudioSpecificConfig::SamplingIndexToSampleRate(unsigned char)
Quilex::Proc::CodecParsers::AudioSpecificConfigToData(Quilex::Proc::CodecParsers::AudioSpecificConfig const&)
Quilex::Proc::CodecParsers::CopyPCEData(Quilex::Core::DataBitInput&)
Quilex::Proc::CodecParsers::DataToADTSHeader(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::DataToAudioSpecificConfig(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::DecodePPS(unsigned char const*, unsigned long, Quilex::Proc::CodecParsers::PPS_decoded&)
Quilex::Proc::CodecParsers::DecodeSPS(unsigned char const*, unsigned long, Quilex::Proc::CodecParsers::SPS_decoded&)
Quilex::Proc::CodecParsers::ExtractADTSHeader(AVPacket const&)
Quilex::Proc::CodecParsers::ExtractPCEFromASCExtradata(unsigned char const*, unsigned long, unsigned long)
Quilex::Proc::CodecParsers::FindAnnexBNalus(unsigned char const*, unsigned long, std::vector<std::pair<unsigned char const*, unsigned long>, std::allocator<std::pair<unsigned char const*, unsigned long> > >&)
Quilex::Proc::CodecParsers::FindAvccHeaderNalus(unsigned char const*, unsigned long, std::vector<std::pair<unsigned char const*, unsigned long>, std::allocator<std::pair<unsigned char const*, unsigned long> > >&)
Quilex::Proc::CodecParsers::FindBrokenHVCCHeader(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::FindHvccHeaderNalus(unsigned char const*, unsigned long, std::vector<std::pair<unsigned char const*, unsigned long>, std::allocator<std::pair<unsigned char const*, unsigned long> > >&)
Quilex::Proc::CodecParsers::GetADTSHeaderSize(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::GetAvccNALULengthSize(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::GetFirstEmptyPSId(boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::GetH264Type(boost::intrusive_ptr<Quilex::IDataPacket const> const&, bool, unsigned long)
Quilex::Proc::CodecParsers::GetHEVCType(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::GetHvccNALULengthSize(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::H264PTSRestorer::H264PTSRestorer(bool, unsigned long)
Quilex::Proc::CodecParsers::H264PTSRestorer::Pull()
Quilex::Proc::CodecParsers::H264PTSRestorer::Push(boost::intrusive_ptr<Quilex::IDataPacket const> const&)
Quilex::Proc::CodecParsers::H264PTSRestorer::Reset()
Quilex::Proc::CodecParsers::H264PTSRestorer::ResolvePending(long)
Quilex::Proc::CodecParsers::H264_AddPSsToHeader(boost::intrusive_ptr<Quilex::IBlob const> const&, boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::H264_Extradata_AnnexBtoMp4(boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::H264_Extradata_Mp4toAnnexB(boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::H264_ReplacePSs(boost::intrusive_ptr<Quilex::IDataPacket> const&, unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::HEVCDecodeSPS(unsigned char const*, unsigned long, Quilex::Proc::CodecParsers::HEVC_SPS&)
Quilex::Proc::CodecParsers::HEVCDecodeVPS(unsigned char const*, unsigned long, Quilex::Proc::CodecParsers::HEVC_VPS&)
Quilex::Proc::CodecParsers::HEVC_Extradata_AnnexBtoHvcC(boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::HEVC_Extradata_hvcCtoAnnexB(boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::HEVC_SPS::ComputeReorderWindow() const
Quilex::Proc::CodecParsers::HEVC_SPS::GetVisibleSize() const
Quilex::Proc::CodecParsers::HEVC_VPS::ComputeReorderWindow() const
Quilex::Proc::CodecParsers::HasADTSHeader(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::HasPCE(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::InplaceConvertMP4ToAnnexB(unsigned char*, unsigned long, unsigned long)
Quilex::Proc::CodecParsers::InsertADTSHeader(boost::intrusive_ptr<Quilex::IDataPacket> const&, boost::intrusive_ptr<Quilex::IBlob const> const&, bool)
Quilex::Proc::CodecParsers::InsertAnnexBHeader(boost::intrusive_ptr<Quilex::IDataPacket const>, unsigned long, boost::intrusive_ptr<Quilex::IBlob const>, std::string const&)
Quilex::Proc::CodecParsers::InsertH264Extradata(boost::intrusive_ptr<Quilex::IDataPacket> const&, boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::InsertHEVCExtradata(boost::intrusive_ptr<Quilex::IDataPacket> const&, boost::intrusive_ptr<Quilex::IBlob const> const&)
Quilex::Proc::CodecParsers::IsAvcCHeader(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::IsHvcCHeader(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::IsVclNalu(std::pair<unsigned char const*, unsigned long> const&)
Quilex::Proc::CodecParsers::NALU_START_CODE_3_BYTE
Quilex::Proc::CodecParsers::NALU_START_CODE_4_BYTE
Quilex::Proc::CodecParsers::PPS_decoded::EqualTo(Quilex::Proc::CodecParsers::PPS_decoded const&) const
Quilex::Proc::CodecParsers::RecoverHVCCHeader(unsigned char*, unsigned long)
Quilex::Proc::CodecParsers::RemoveADTSHeader(boost::intrusive_ptr<Quilex::IDataPacket> const&)
Quilex::Proc::CodecParsers::RemoveEmulationByte(unsigned char const*, unsigned long)
Quilex::Proc::CodecParsers::SPS_decoded::ComputeReorderWindow() const
Quilex::Proc::CodecParsers::SPS_decoded::EqualTo(Quilex::Proc::CodecParsers::SPS_decoded const&) const
Quilex::Proc::CodecParsers::SPS_decoded::GetIndicatedLevel() const
Quilex::Proc::CodecParsers::SPS_decoded::GetMaxBR(std::string const&) const
Quilex::Proc::CodecParsers::SPS_decoded::GetMaxDpbMbs() const
Quilex::Proc::CodecParsers::SPS_decoded::GetMaxFS() const
Quilex::Proc::CodecParsers::SPS_decoded::GetMaxMBPS() const
Quilex::Proc::CodecParsers::SPS_decoded::GetVisibleSize() const
Quilex::Proc::CodecParsers::SetADTSFrameLength(boost::intrusive_ptr<Quilex::IBlob const>, unsigned long)
Quilex::Proc::CodecParsers::TypeToString(std::pair<Quilex::Proc::CodecParsers::NALUTypes, Quilex::Proc::CodecParsers::H264_Slice_Type> const&)
Quilex::Proc::CodecParsers::getObjectType(Quilex::Core::DataBitInput&)
Quilex::Proc::CodecParsers::read_se(Quilex::Core::DataBitInput&)
Quilex::Proc::CodecParsers::read_ue(Quilex::Core::DataBitInput&)
Quilex::Proc::CreateParserFF(boost::intrusive_ptr<Quilex::Core::IDataInput> const&, Quilex::Proc::SettingsParser const&, boost::intrusive_ptr<Quilex::ICoreTracker> const&)
Quilex::Proc::DVDReader::Create(Quilex::ioPath const&, boost::intrusive_ptr<Quilex::Proc::ICodecFactory> const&, boost::intrusive_ptr<Quilex::Proc::IFilterFactory> const&)
Quilex::Proc::SettingsParser::CLASS_ID
Registrator
boost::intrusive_ptr<Quilex::IDataPacket const> Quilex::Proc::CodecParsers::AnnexBtoMp4<Quilex::IDataPacket const>(boost::intrusive_ptr<Quilex::IDataPacket const> const&, unsigned long)
boost::intrusive_ptr<Quilex::IDataPacket const> Quilex::Proc::CodecParsers::AnnexBConverter::Convert<Quilex::IDataPacket const>(boost::intrusive_ptr<Quilex::IDataPacket const> const&)
boost::intrusive_ptr<Quilex::IDataPacket> Quilex::Proc::CodecParsers::AnnexBConverter::Convert<Quilex::IDataPacket>(boost::intrusive_ptr<Quilex::IDataPacket> const&)
boost::intrusive_ptr<Quilex::IDataPacket const> Quilex::Proc::CodecParsers::InplaceConvertMP4ToAnnexB<Quilex::IDataPacket const>(boost::intrusive_ptr<Quilex::IDataPacket const> const&, unsigned long)
boost::intrusive_ptr<Quilex::IDataPacket const> Quilex::Proc::CodecParsers::Mp4toAnnexB<Quilex::IDataPacket const>(boost::intrusive_ptr<Quilex::IDataPacket const> const&, unsigned long, boost::intrusive_ptr<Quilex::IBlob const>, std::string const&)
boost::intrusive_ptr<Quilex::IDataPacket> Quilex::Proc::CodecParsers::AnnexBtoMp4<Quilex::IDataPacket>(boost::intrusive_ptr<Quilex::IDataPacket> const&, unsigned long)
boost::intrusive_ptr<Quilex::IDataPacket> Quilex::Proc::CodecParsers::InplaceConvertMP4ToAnnexB<Quilex::IDataPacket>(boost::intrusive_ptr<Quilex::IDataPacket> const&, unsigned long)
boost::intrusive_ptr<Quilex::IDataPacket> Quilex::Proc::CodecParsers::Mp4toAnnexB<Quilex::IDataPacket>(boost::intrusive_ptr<Quilex::IDataPacket> const&, unsigned long, boost::intrusive_ptr<Quilex::IBlob const>, std::string const&)
typeinfo for Quilex::Proc::CodecParsers::H264PTSRestorer
typeinfo for Quilex::Proc::CodecParsers::IPTSRestorer
typeinfo for Quilex::Proc::DVDReaderException
typeinfo for Quilex::Proc::ParserException
typeinfo for Quilex::Proc::SettingsParser
void Quilex::Proc::CodecParsers::FindMP4Nalus<unsigned char const>(unsigned char const*, unsigned long, std::vector<std::pair<unsigned char const*, unsigned long>, std::allocator<std::pair<unsigned char const*, unsigned long> > >&, unsigned long)
void Quilex::Proc::CodecParsers::FindMP4Nalus<unsigned char>(unsigned char*, unsigned long, std::vector<std::pair<unsigned char*, unsigned long>, std::allocator<std::pair<unsigned char*, unsigned long> > >&, unsigned long)
vtable for Quilex::Proc::CodecParsers::H264PTSRestorer
vtable for Quilex::Proc::CodecParsers::IPTSRestorer
vtable for Quilex::Proc::SettingsParser
)";

// The host layer: every interface its headers declare, with type information and the
// constants (format description keys, charset names) that host and plug-in share.
const char* const HOST_EXPORTS = R"(
Quilex::BlobFF::Create(unsigned long)
Quilex::BlobFF::Create(void const*, unsigned long)
Quilex::ChannelCountOf(AVCodecParameters const*)
Quilex::ChannelLayoutFFMPEGFromQuilex(Quilex::Conf::ChannelLayout)
Quilex::ChannelLayoutQuilexFromFFMPEG(unsigned long)
Quilex::ChannelMaskOf(AVCodecParameters const*)
Quilex::CharsetEncoding::CheckForUnicode(Quilex::ioPath const&)
Quilex::CharsetEncoding::DetectCharsetEncoding(Quilex::ioPath const&)
Quilex::CharsetEncoding::DetectLegacyTextCharset(std::basic_string_view<char, std::char_traits<char> >)
Quilex::CharsetEncoding::DetectStringCharsetEncoding(std::string const&)
Quilex::CharsetEncoding::GB18030
Quilex::CharsetEncoding::IsValidUtf8(std::basic_string_view<char, std::char_traits<char> >)
Quilex::CharsetEncoding::MAC_ROMAN
Quilex::CharsetEncoding::ToUtf8(std::string const&, std::string const&)
Quilex::CharsetEncoding::UTF16_BE
Quilex::CharsetEncoding::UTF16_LE
Quilex::CharsetEncoding::UTF32_BE
Quilex::CharsetEncoding::UTF32_LE
Quilex::CharsetEncoding::UTF8
Quilex::CharsetEncoding::Utf8FromUtf16(Quilex::ioPath const&, int, unsigned long)
Quilex::CharsetEncoding::WINDOWS_1251
Quilex::CharsetEncoding::WINDOWS_1252
Quilex::CodecIDToTextID(AVCodecID)
Quilex::Conf::GetDefaultVideoBitrate(std::string const&, unsigned int, unsigned int, double, long)
Quilex::Conf::GetFormatList()
Quilex::Conf::GetSupportedFormatExtensions(std::string const&)
Quilex::Conf::IFormat::TAG_METADATA
Quilex::Conf::IFormatCodec::CreateUndefined()
Quilex::Conf::IFormatCodec::TAG_BITRATE
Quilex::Conf::IFormatCodec::TAG_BITRATE_ESTIMATED
Quilex::Conf::IFormatCodec::TAG_BITRATE_MODE
Quilex::Conf::IFormatCodec::TAG_BITRATE_MODE_CBR
Quilex::Conf::IFormatCodec::TAG_BITS_PER_RAW_SAMPLE
Quilex::Conf::IFormatCodec::TAG_CODEC_ID
Quilex::Conf::IFormatCodec::TAG_CODEC_LEVEL
Quilex::Conf::IFormatCodec::TAG_CODEC_OPTIONS_ANALYZE
Quilex::Conf::IFormatCodec::TAG_CODEC_OPTIONS_ENCODE
Quilex::Conf::IFormatCodec::TAG_CODEC_PROFILE
Quilex::Conf::IFormatCodec::TAG_CODEC_PROFILE_NAME
Quilex::Conf::IFormatCodec::TAG_CONTAINER_NAME
Quilex::Conf::IFormatCodec::TAG_DEFAULT_STREAM
Quilex::Conf::IFormatCodec::TAG_DISPOSITION
Quilex::Conf::IFormatCodec::TAG_EXTRADATA_SIZE
Quilex::Conf::IFormatCodec::TAG_FOURCC
Quilex::Conf::IFormatCodec::TAG_FRAME_COUNT
Quilex::Conf::IFormatCodec::TAG_GLOBAL_HEADER
Quilex::Conf::IFormatCodec::TAG_LANGUAGE
Quilex::Conf::IFormatCodec::TAG_LOSSLESS
Quilex::Conf::IFormatCodec::TAG_MAIN_STREAM
Quilex::Conf::IFormatCodec::TAG_MULTIPASS_ENCODING
Quilex::Conf::IFormatCodec::TAG_ORIGINAL_DURATION
Quilex::Conf::IFormatCodec::TAG_OWN_DURATION
Quilex::Conf::IFormatCodec::TAG_PRESET
Quilex::Conf::IFormatCodec::TAG_PROFILE
Quilex::Conf::IFormatCodec::TAG_QUALITY
Quilex::Conf::IFormatCodec::TAG_STREAM_ID
Quilex::Conf::IFormatCodec::TAG_STREAM_METADATA
Quilex::Conf::IFormatCodec::TAG_STREAM_START_TIME
Quilex::Conf::IFormatCodec::TAG_THREAD_NUMBER
Quilex::Conf::IFormatCodec::TAG_TIME_BASE
Quilex::Conf::IFormatCodecAudio::Create()
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_ELD
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_HE
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_HE_V2
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_LD
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_LOW
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_LTP
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_MAIN
Quilex::Conf::IFormatCodecAudio::TAG_AAC_PROFILE_SSR
Quilex::Conf::IFormatCodecAudio::TAG_BITS_PER_SAMPLE
Quilex::Conf::IFormatCodecAudio::TAG_BLOCK_ALIGNMENT
Quilex::Conf::IFormatCodecAudio::TAG_CHANNELS
Quilex::Conf::IFormatCodecAudio::TAG_CHANNEL_LAYOUT
Quilex::Conf::IFormatCodecAudio::TAG_FRAME_SIZE
Quilex::Conf::IFormatCodecAudio::TAG_INITIAL_PADDING
Quilex::Conf::IFormatCodecAudio::TAG_SAMPLE_FORMAT
Quilex::Conf::IFormatCodecAudio::TAG_SAMPLE_RATE
Quilex::Conf::IFormatCodecSubtitle::Create()
Quilex::Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING
Quilex::Conf::IFormatCodecSubtitle::TAG_DVB_HEIGHT
Quilex::Conf::IFormatCodecSubtitle::TAG_DVB_WIDTH
Quilex::Conf::IFormatCodecSubtitle::TAG_STREAM_TIMEBASE
Quilex::Conf::IFormatCodecVideo::CODEC_ID_H264
Quilex::Conf::IFormatCodecVideo::Create()
Quilex::Conf::IFormatCodecVideo::TAG_BITS_PER_PIXEL
Quilex::Conf::IFormatCodecVideo::TAG_CHROMA_LOCATION
Quilex::Conf::IFormatCodecVideo::TAG_COLOR_PRIMARIES
Quilex::Conf::IFormatCodecVideo::TAG_COLOR_RANGE
Quilex::Conf::IFormatCodecVideo::TAG_COLOR_SPACE
Quilex::Conf::IFormatCodecVideo::TAG_COLOR_TRANSFER
Quilex::Conf::IFormatCodecVideo::TAG_CONTENT_LIGHT
Quilex::Conf::IFormatCodecVideo::TAG_COVER_FLAG
Quilex::Conf::IFormatCodecVideo::TAG_DISPLAY_MATRIX
Quilex::Conf::IFormatCodecVideo::TAG_FPS_MAXIMUM
Quilex::Conf::IFormatCodecVideo::TAG_FPS_MINIMUM
Quilex::Conf::IFormatCodecVideo::TAG_FRAME_RATE_MODE
Quilex::Conf::IFormatCodecVideo::FRAME_RATE_MODE_CONSTANT
Quilex::Conf::IFormatCodecVideo::FRAME_RATE_MODE_VARIABLE
Quilex::Conf::IFormatCodecVideo::TAG_DISPLAY_ASPECT
Quilex::Conf::IFormatCodecVideo::TAG_FIELD_ORDER
Quilex::Conf::IFormatCodecVideo::TAG_FPS
Quilex::Conf::IFormatCodecVideo::TAG_FPS_ESTIMATED
Quilex::Conf::IFormatCodecVideo::TAG_HEIGHT
Quilex::Conf::IFormatCodecVideo::TAG_IMAGE_FLAG
Quilex::Conf::IFormatCodecVideo::TAG_INTERLACE_FLAG
Quilex::Conf::IFormatCodecVideo::TAG_MASTERING_DISPLAY
Quilex::Conf::IFormatCodecVideo::TAG_PIXEL_ASPECT
Quilex::Conf::IFormatCodecVideo::TAG_PIXEL_FORMAT
Quilex::Conf::IFormatCodecVideo::TAG_ROTATION
Quilex::Conf::IFormatCodecVideo::TAG_SPHERICAL
Quilex::Conf::IFormatCodecVideo::TAG_WIDTH
Quilex::Conf::IFormatCodecVideo::TAG_X264_PRESET_FAST
Quilex::Conf::IFormatCodecVideo::TAG_X264_PROFILE_BASELINE
Quilex::Conf::IFormatCodecVideo::TAG_X264_PROFILE_EXTENDED
Quilex::Conf::IFormatCodecVideo::TAG_X264_PROFILE_HIGH
Quilex::Conf::IFormatCodecVideo::TAG_X264_PROFILE_HIGH10
Quilex::Conf::IFormatCodecVideo::TAG_X264_PROFILE_HIGH422
Quilex::Conf::IFormatCodecVideo::TAG_X264_PROFILE_HIGH444
Quilex::Conf::IFormatCodecVideo::TAG_X264_PROFILE_MAIN
Quilex::Conf::IFormatCodecVideo::TAG_X264_TUNE
Quilex::Conf::IFormatCodecVideo::TAG_X264_TUNE_FILM
Quilex::Conf::IFormatCodecVideo::TAG_X265_PRESET_FAST
Quilex::Conf::IFormatFile::Create()
Quilex::Conf::IFormatFile::ENCRYPTION_APPLE_DRM
Quilex::Conf::IFormatFile::ENCRYPTION_DVD_CSS_PROTECTION
Quilex::Conf::IFormatFile::FORMAT_3G2
Quilex::Conf::IFormatFile::FORMAT_3GP
Quilex::Conf::IFormatFile::FORMAT_AAC
Quilex::Conf::IFormatFile::FORMAT_MATROSKA
Quilex::Conf::IFormatFile::FORMAT_MOV
Quilex::Conf::IFormatFile::FORMAT_MP4
Quilex::Conf::IFormatFile::FORMAT_MPEG1VIDEO
Quilex::Conf::IFormatFile::FORMAT_SAMI
Quilex::Conf::IFormatFile::FORMAT_WEBM
Quilex::Conf::IFormatFile::GROUP_ALL_AUDIO
Quilex::Conf::IFormatFile::GROUP_ALL_SUBTITLES
Quilex::Conf::IFormatFile::GROUP_ALL_VIDEO
Quilex::Conf::IFormatFile::GROUP_FF_IMAGES
Quilex::Conf::IFormatFile::GROUP_OTHER
Quilex::Conf::IFormatFile::PARSER_FFMPEG_IMPL
Quilex::Conf::IFormatFile::TAG_ALBUM
Quilex::Conf::IFormatFile::TAG_ALBUM_ARTIST
Quilex::Conf::IFormatFile::TAG_ARTIST
Quilex::Conf::IFormatFile::TAG_CHAPTERS
Quilex::Conf::IFormatFile::TAG_CHAPTER_END
Quilex::Conf::IFormatFile::TAG_CHAPTER_START
Quilex::Conf::IFormatFile::TAG_COMMENT
Quilex::Conf::IFormatFile::TAG_COMPOSER
Quilex::Conf::IFormatFile::TAG_CONTAINER
Quilex::Conf::IFormatFile::TAG_COPYRIGHT
Quilex::Conf::IFormatFile::TAG_CREATION_TIME
Quilex::Conf::IFormatFile::TAG_DATE
Quilex::Conf::IFormatFile::TAG_DISC
Quilex::Conf::IFormatFile::TAG_DURATION_ESTIMATED
Quilex::Conf::IFormatFile::TAG_ENCODED_BY
Quilex::Conf::IFormatFile::TAG_ENCODER
Quilex::Conf::IFormatFile::TAG_ENCRYPTION
Quilex::Conf::IFormatFile::TAG_FILENAME
Quilex::Conf::IFormatFile::TAG_FILE_EXTENSION
Quilex::Conf::IFormatFile::TAG_FORMAT_BITRATE
Quilex::Conf::IFormatFile::TAG_FORMAT_FILE_SIZE
Quilex::Conf::IFormatFile::TAG_GENRE
Quilex::Conf::IFormatFile::TAG_PERFORMER
Quilex::Conf::IFormatFile::TAG_PROGRAMS
Quilex::Conf::IFormatFile::TAG_PROGRAM_ID
Quilex::Conf::IFormatFile::TAG_PROGRAM_NUMBER
Quilex::Conf::IFormatFile::TAG_PROGRAM_STREAM_IDS
Quilex::Conf::IFormatFile::TAG_PUBLISHER
Quilex::Conf::IFormatFile::TAG_QUILEX_SPECIFIC_METADATA
Quilex::Conf::IFormatFile::TAG_SERVICE_NAME
Quilex::Conf::IFormatFile::TAG_SERVICE_PROVIDER
Quilex::Conf::IFormatFile::TAG_START_TIME
Quilex::Conf::IFormatFile::TAG_TITLE
Quilex::Conf::IFormatFile::TAG_TRACK
Quilex::Conf::IFormatFile::TAG_VARIANT_BITRATE
Quilex::Conf::IFormatFile::TAG_YEAR
Quilex::Conf::IsImageContainer(std::string const&)
Quilex::Conf::LayoutRecord::All()
Quilex::Conf::LayoutRecord::Find(Quilex::Conf::ChannelLayout)
Quilex::Conf::LayoutRecord::Find(int)
Quilex::CopyPacket(AVPacket const*)
Quilex::Core::AddStack(boost::exception&)
Quilex::Core::CallStack::Capture()
Quilex::Core::CallStack::ToString() const
Quilex::Core::CreateTempFile(std::string const&)
Quilex::Core::CreateUnnamedTempFile()
Quilex::Core::DataBitInput::ByteAlign()
Quilex::Core::DataBitInput::DataBitInput(boost::intrusive_ptr<Quilex::Core::IDataInput> const&)
Quilex::Core::DataBitInput::DataBitInput(unsigned char const*, unsigned long)
Quilex::Core::DataBitInput::ReadBits(unsigned int)
Quilex::Core::DataBitInput::Require(unsigned long) const
Quilex::Core::DataBitInput::ShowBits(unsigned int) const
Quilex::Core::DataBitInput::SkipBits(unsigned long)
Quilex::Core::DataBitOutput::DataBitOutput(boost::intrusive_ptr<Quilex::Core::IDataOutput> const&)
Quilex::Core::DataBitOutput::Flush()
Quilex::Core::DataBitOutput::WriteBits(unsigned long, unsigned int)
Quilex::Core::DataBitOutput::WriteData(void const*, unsigned long)
Quilex::Core::DataBitOutput::~DataBitOutput()
Quilex::Core::DataInputFile::Create(Quilex::ioPath const&)
Quilex::Core::DataInputMemory::Create(void const*, unsigned long, Quilex::ioPath const&)
Quilex::Core::DataInputMemory::CreateCopy(void const*, unsigned long, Quilex::ioPath const&)
Quilex::Core::DataOutputString::Create(std::string*)
Quilex::Core::DescriptorPath(int)
Quilex::Core::FileDescriptor::Reset()
Quilex::Core::FileExists(Quilex::ioPath const&)
Quilex::Core::GetCallStack()
Quilex::Core::GetDescription(std::exception const&)
Quilex::Core::GetFileCreationDateString(Quilex::ioPath const&)
Quilex::Core::HasScrambledTitleSectors(std::string const&)
Quilex::Core::IsDVDProtected(Quilex::ioPath const&)
Quilex::Core::IsDirectory(Quilex::ioPath const&)
Quilex::Core::IsScrambledSector(unsigned char const*, unsigned long)
Quilex::Core::LogicErrorWithStack::LogicErrorWithStack(std::string const&)
Quilex::Core::LogicErrorWithStack::what() const
Quilex::Core::MakeExceptionPtr(std::exception const&)
Quilex::Core::ObtainFullBSDDevicePathForVolumePath(Quilex::ioPath const&, bool)
Quilex::Core::ParseMountInfo(std::basic_string_view<char, std::char_traits<char> >)
Quilex::Core::PrintableText(std::basic_string_view<char, std::char_traits<char> >, Quilex::Core::LineBreaks)
Quilex::Core::Property::AppendChild(Quilex::Core::Property)
Quilex::Core::Property::CanHoldChildren() const
Quilex::Core::Property::ChildForWrite(std::string const&)
Quilex::Core::Property::FindChild(std::string const&)
Quilex::Core::Property::FindChild(std::string const&) const
Quilex::Core::Property::GetBool() const
Quilex::Core::Property::GetDouble() const
Quilex::Core::Property::GetInt() const
Quilex::Core::Property::GetRatio() const
Quilex::Core::Property::GetString() const
Quilex::Core::Property::Property(std::string)
Quilex::Core::Property::RemoveChild(std::string const&)
Quilex::Core::Property::SetChild(std::string const&, Quilex::Core::Property const&)
Quilex::Core::Property::SetValue(std::variant<std::monostate, std::string, long, double, bool, boost::rational<long> >)
Quilex::Core::Property::operator[](std::string const&) const
Quilex::Core::RemoveFile(Quilex::ioPath const&)
Quilex::Core::RethrowException(std::__exception_ptr::exception_ptr const&)
Quilex::Core::WriteAll(int, void const*, unsigned long)
Quilex::Core::operator<<(std::ostream&, Quilex::Core::CallStack const&)
Quilex::CreatePacket(int)
Quilex::DataPacketFF::Create(AVPacket*, Quilex::MediaType, long, long, long)
Quilex::DataPacketPool::DataPacketPool()
Quilex::DataPacketPool::Take(AVPacket&, Quilex::MediaType, long, long, long)
Quilex::DataPacketPool::~DataPacketPool()
Quilex::Exception::what() const
Quilex::FF::AvFreeDeleter::operator()(void*) const
Quilex::FF::BufferPoolDeleter::operator()(AVBufferPool*) const
Quilex::FF::BSFContextDeleter::operator()(AVBSFContext*) const
Quilex::FF::CodecContextDeleter::operator()(AVCodecContext*) const
Quilex::FF::CodecParametersDeleter::operator()(AVCodecParameters*) const
Quilex::FF::DictionaryDeleter::operator()(AVDictionary*) const
Quilex::FF::FormatContextDeleter::operator()(AVFormatContext*) const
Quilex::FF::FrameDeleter::operator()(AVFrame*) const
Quilex::FF::IOContextDeleter::operator()(AVIOContext*) const
Quilex::FF::InputContextDeleter::operator()(AVFormatContext*) const
Quilex::FF::OpenedIOContextDeleter::operator()(AVIOContext*) const
Quilex::FF::PacketDeleter::operator()(AVPacket*) const
Quilex::FF::SwsContextDeleter::operator()(SwsContext*) const
Quilex::FFReadCallback(void*, unsigned char*, int)
Quilex::FFSeekRCallback(void*, long, int)
Quilex::GetAudioBitrate(AVCodecParameters const*)
Quilex::GetErrorDescriptionFFMPEG(int)
Quilex::GetStreamAspect(AVStream const*, long*, long*)
Quilex::IsTextSubtitle(AVCodecID)
Quilex::PacketToString(AVPacket const*)
Quilex::PixelFormatFFMPEGFromQuilex(Quilex::PixFmt)
Quilex::PixelFormatQuilexFromFFMPEGUnSafe(AVPixelFormat)
Quilex::Proc::ClassIdToString(void const*)
Quilex::Proc::CodecFactoryFF::Create()
Quilex::Proc::CodecFactoryFF::CreateVideoDecoder(boost::intrusive_ptr<Quilex::Proc::IStreamRaw> const&, std::string const&)
Quilex::Proc::DVDProtocol::DVDRead(void*, unsigned char*, int)
Quilex::Proc::DVDProtocol::DVDSeek(void*, long, int)
Quilex::Proc::DVDWrapperContext::CacheTitleStreams()
Quilex::Proc::DVDWrapperContext::DVDWrapperContext()
Quilex::Proc::DVDWrapperContext::FetchNextBlock(bool&)
Quilex::Proc::DVDWrapperContext::FetchSector()
Quilex::Proc::DVDWrapperContext::GetAudioLogicalStream(unsigned char) const
Quilex::Proc::DVDWrapperContext::GetAudioTrackCount() const
Quilex::Proc::DVDWrapperContext::GetAudioTrackLanguage(std::string&, int) const
Quilex::Proc::DVDWrapperContext::GetChannels(unsigned char, int&) const
Quilex::Proc::DVDWrapperContext::GetChapterCount(int) const
Quilex::Proc::DVDWrapperContext::GetCurrentTime() const
Quilex::Proc::DVDWrapperContext::GetCurrentTitle() const
Quilex::Proc::DVDWrapperContext::GetDiskDuration() const
Quilex::Proc::DVDWrapperContext::GetSampleFrequency(unsigned char, int&) const
Quilex::Proc::DVDWrapperContext::GetSpuLogicalStream(unsigned char) const
Quilex::Proc::DVDWrapperContext::GetSpuStreamToLang(unsigned char) const
Quilex::Proc::DVDWrapperContext::GetSubtitleTrackCount() const
Quilex::Proc::DVDWrapperContext::GetTitleCount() const
Quilex::Proc::DVDWrapperContext::GetTitleDuration(int) const
Quilex::Proc::DVDWrapperContext::GetTitleString(std::string&) const
Quilex::Proc::DVDWrapperContext::GetURL() const
Quilex::Proc::DVDWrapperContext::HandleEvent(int)
Quilex::Proc::DVDWrapperContext::InCurrentTitle() const
Quilex::Proc::DVDWrapperContext::IsDeviceNull() const
Quilex::Proc::DVDWrapperContext::IsEncrypted() const
Quilex::Proc::DVDWrapperContext::NavCloser::operator()(dvdnav_s*) const
Quilex::Proc::DVDWrapperContext::OpenDVD(std::string const&, std::string const&, std::string const&, bool, int, int)
Quilex::Proc::DVDWrapperContext::PlayTitle(int)
Quilex::Proc::DVDWrapperContext::Position() const
Quilex::Proc::DVDWrapperContext::PositionOnSector(long)
Quilex::Proc::DVDWrapperContext::ReadBytes(unsigned char*, int)
Quilex::Proc::DVDWrapperContext::RestartTitle()
Quilex::Proc::DVDWrapperContext::ResumeAt(long, long)
Quilex::Proc::DVDWrapperContext::SeekBytes(long, int)
Quilex::Proc::DVDWrapperContext::SkipDamagedUnits(long)
Quilex::Proc::DVDWrapperContext::~DVDWrapperContext()
Quilex::Proc::DemuxerQueue::CheckStream(unsigned int) const
Quilex::Proc::DemuxerQueue::Create(boost::intrusive_ptr<Quilex::Proc::IParser> const&)
Quilex::Proc::DemuxerQueue::DemuxerQueue(boost::intrusive_ptr<Quilex::Proc::IParser> const&)
Quilex::Proc::DemuxerQueue::EnableStream(unsigned int)
Quilex::Proc::DemuxerQueue::GetStreamCount() const
Quilex::Proc::DemuxerQueue::ReadPacket(unsigned int)
Quilex::Proc::DemuxerQueue::Seek(unsigned int, long)
Quilex::Proc::FilterFactoryFF::Create()
Quilex::Proc::FilterFactoryFF::CreateVideoFilter(boost::intrusive_ptr<Quilex::Proc::IStreamVideo> const&, Quilex::Proc::Settings const&, std::string const&)
Quilex::Proc::FilterLibrary::Get()
Quilex::Proc::IDVDReader::DVD_PATH_PREFIX
Quilex::Proc::IDVDReader::DVD_TITLE_PREFIX
Quilex::Proc::ImplNames::DEFAULT
Quilex::Proc::Settings::Deserialize(std::string const&)
Quilex::Proc::SettingsDeinterlace::CLASS_ID
Quilex::Proc::StreamReader::Create(boost::intrusive_ptr<Quilex::Proc::DemuxerQueue> const&)
Quilex::Proc::StreamReader::GetStream(unsigned int) const
Quilex::Proc::StreamReader::StreamReader(boost::intrusive_ptr<Quilex::Proc::DemuxerQueue> const&)
Quilex::Proc::VideoFrameFF::Create(std::unique_ptr<AVFrame, Quilex::FF::FrameDeleter>)
Quilex::PutMetadata(AVDictionary const*, Quilex::Core::Property&)
Quilex::PutMetadata(AVDictionary**, std::string const&, std::string const&)
Quilex::ReleasePacket(AVPacket**)
Quilex::SampleFormatFFMPEGFromQuilex(Quilex::Conf::SampleFormats)
Quilex::SampleFormatQuilexFromFFMPEG(int)
Quilex::ReadNextPacket(AVFormatContext*, AVPacket*)
Quilex::global_to_stream(long, AVRational)
Quilex::ioPath::extension() const
Quilex::ioPath::file_size() const
Quilex::ioPath::filename() const
Quilex::stream_to_global(long, AVRational)
Quilex::stristr(char const*, char const*)
VTT for Quilex::Core::IOException
VTT for Quilex::Core::MemoryException
VTT for Quilex::Core::MethodIsNotApplicable
VTT for Quilex::Core::PropertyException
VTT for Quilex::Exception
VTT for Quilex::Proc::CodecFactoryFF
VTT for Quilex::Proc::FilterFactoryFF
VTT for Quilex::Proc::SettingsException
typeinfo for Quilex::Conf::IFormat
typeinfo for Quilex::Conf::IFormatCodec
typeinfo for Quilex::Conf::IFormatCodecAudio
typeinfo for Quilex::Conf::IFormatCodecSubtitle
typeinfo for Quilex::Conf::IFormatCodecVideo
typeinfo for Quilex::Conf::IFormatFile
typeinfo for Quilex::Core::IDataInput
typeinfo for Quilex::Core::IDataOutput
typeinfo for Quilex::Core::IOException
typeinfo for Quilex::Core::LogicErrorWithStack
typeinfo for Quilex::Core::MemoryException
typeinfo for Quilex::Core::MethodIsNotApplicable
typeinfo for Quilex::Core::PropertyException
typeinfo for Quilex::Exception
typeinfo for Quilex::IBlob
typeinfo for Quilex::IDataPacket
typeinfo for Quilex::IRefCountable
typeinfo for Quilex::Proc::CodecFactoryFF
typeinfo for Quilex::Proc::DemuxerQueue
typeinfo for Quilex::Proc::FilterFactoryFF
typeinfo for Quilex::Proc::ICodecFactory
typeinfo for Quilex::Proc::IFilterFactory
typeinfo for Quilex::Proc::IParser
typeinfo for Quilex::Proc::IStream
typeinfo for Quilex::Proc::IStreamRaw
typeinfo for Quilex::Proc::IStreamVideo
typeinfo for Quilex::Proc::IStreamVideoEx
typeinfo for Quilex::Proc::IVideoFrame
typeinfo for Quilex::Proc::Settings
typeinfo for Quilex::Proc::SettingsDeinterlace
typeinfo for Quilex::Proc::SettingsException
typeinfo for Quilex::Proc::StreamReader
typeinfo for Quilex::RefCounted<Quilex::Core::IDataInput>
typeinfo for Quilex::RefCounted<Quilex::Core::IDataOutput>
typeinfo for Quilex::RefCounted<Quilex::IBlob>
typeinfo for Quilex::RefCounted<Quilex::IDataPacket>
typeinfo for Quilex::RefCounted<Quilex::IRefCountable>
typeinfo for Quilex::RefCounted<Quilex::Proc::ICodecFactory>
typeinfo for Quilex::RefCounted<Quilex::Proc::IFilterFactory>
typeinfo for Quilex::RefCounted<Quilex::Proc::IStreamRaw>
typeinfo for Quilex::RefCounted<Quilex::Proc::IStreamVideo>
typeinfo for Quilex::RefCounted<Quilex::Proc::IStreamVideoEx>
typeinfo for Quilex::RefCounted<Quilex::Proc::IVideoFrame>
virtual thunk to Quilex::Exception::what() const
vtable for Quilex::Core::IOException
vtable for Quilex::Core::LogicErrorWithStack
vtable for Quilex::Core::MemoryException
vtable for Quilex::Core::MethodIsNotApplicable
vtable for Quilex::Core::PropertyException
vtable for Quilex::Exception
vtable for Quilex::IRefCountable
vtable for Quilex::Proc::CodecFactoryFF
vtable for Quilex::Proc::DemuxerQueue
vtable for Quilex::Proc::FilterFactoryFF
vtable for Quilex::Proc::Settings
vtable for Quilex::Proc::SettingsException
vtable for Quilex::Proc::StreamReader
vtable for Quilex::RefCounted<Quilex::IRefCountable>
)";

// Turns one of the raw-string tables above into a set by reading it line by line. The set sorts
// the names and drops repeats, so the order of a table's entries has no effect on the tests and an
// entry written twice counts once. For example "\nB\nA\nB\n" gives the two names A and B.
std::set<std::string> Lines(const std::string& text) {
    // An ordered set rather than a vector: ExpectExports looks names up in it with contains() and
    // walks it in sorted order, which keeps the names in a failure message in a stable order from
    // run to run.
    std::set<std::string> lines;
    std::istringstream in(text);
    // getline takes off the line break and nothing else. A blank at the start or end of a table
    // entry stays part of the name, and such an entry would then match no symbol, so entries must
    // start in the first column and end with their last character.
    for (std::string line; std::getline(in, line);) {
        // Each table opens with a line break right after R"(, which makes its first line empty.
        // Without this check the empty string would become an expected name, and since no symbol
        // has an empty name it would be reported as missing on each run.
        if (!line.empty()) {
            // The name goes in exactly as written; it is not passed through Normalised. The tables
            // therefore have to use the short spelling that Normalised produces, not the one nm
            // prints.
            lines.insert(line);
        }
    }
    return lines;
}

// Brings one demangled name into the spelling the tables use, in two steps: first the long form of
// std::string is shortened, then the ABI tags are cut out. For example
// "f[abi:cxx11](std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >
// const&)" becomes "f(std::string const&)". The parameter is taken by value because both steps
// change it; the caller's string is left alone.
std::string Normalised(std::string name) {
    // Static, so the expression is compiled on the first call only; the function runs for each
    // exported symbol and building a std::regex is slow. The pattern has no character with a
    // special meaning in a regular expression, so it matches literally, including the blank
    // between the last two closing brackets.
    static const std::regex kLongString(
        R"(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >)");
    // Replaces all the occurrences in the name, so a function taking two strings is shortened in
    // both places. Other library templates keep their full form: std::basic_string_view and
    // std::vector with its allocator do not match the pattern, which is why the tables spell those
    // out.
    name = std::regex_replace(name, kLongString, "std::string");
    // A name can carry the tag more than once, so the search starts again from the beginning until
    // nothing is found. Each pass makes the name shorter, so the loop must end; a name without the
    // tag leaves it at the first test.
    for (size_t at; (at = name.find("[abi:cxx11]")) != std::string::npos;) {
        // 11 is the length of "[abi:cxx11]", so the number has to change together with the text
        // searched for. In "Make[abi:cxx11](int)" the tag is found at 4, characters 4 to 14 go,
        // and "Make(int)" is left.
        name.erase(at, 11);
    }
    return name;
}

// The demangled names of the symbols `library` defines in its dynamic symbol table.
std::set<std::string> DynamicExports(const std::string& library) {
    // Has to start out empty: RunCommand appends to the string it is given and does not replace
    // what is there.
    std::string out;
    // -D reads the dynamic symbol table, the one other modules link against; --defined-only leaves
    // out the symbols the library merely imports; -C demangles. The check is an EXPECT because
    // gtest's ASSERT macros return without a value and so do not compile in a function that
    // returns a set. After a failed nm the function goes on with whatever was printed, and the
    // names that are not there then show up as missing too.
    EXPECT_EQ(test::RunCommand("nm -D --defined-only -C '" + library + "'", &out), 0) << library;
    // Different symbols can demangle to the same text: a constructor usually has a complete-object
    // and a base-object variant, and both read "X::X()". The set folds them into one name, so the
    // tables list each constructor and destructor signature once.
    std::set<std::string> names;
    // The output is parsed only after the command has ended, so a long symbol list is held in
    // memory as a whole; there is no streaming from nm.
    std::istringstream in(out);
    // One symbol per line: address, type letter, name. Each pass either adds one name to the set
    // or skips the line.
    for (std::string line; std::getline(in, line);) {
        // "0000000000012345 T name"
        const size_t name = line.find(' ', line.find(' ') + 1);
        // Only the first two blanks separate fields; the name itself may hold more, as in
        // "0000000000012345 T Foo(int, int)". There the first blank is at 16, the second at 18,
        // and the name runs from 19 to the end. A line with no blank at all is caught here as
        // well: the inner find gives npos, npos + 1 wraps round to 0, and the outer find, starting
        // at 0, again finds nothing.
        if (name == std::string::npos) {
            // A line that does not have the three fields, such as an empty one, holds no symbol
            // and is passed over without failing the test.
            continue;
        }
        // The + 1 steps over the blank before the name. The address and the type letter are
        // dropped, so a function, a constant and a weak template instance are all compared by name
        // alone; a symbol that changes from strong to weak does not fail the comparison.
        const std::string symbol = Normalised(line.substr(name + 1));
        // The tables have no entries of these two kinds, so letting them through would report them
        // as unexpected. The blank at the end of each prefix is part of the match, and "typeinfo
        // name for X" is not to be confused with "typeinfo for X", which is kept and compared.
        // Other generated symbols are kept too, such as the "virtual thunk to" entry in the host's
        // table.
        if (symbol.starts_with("typeinfo name for ") || symbol.starts_with("guard variable for ")) {
            // Skipped before the insert, so ExpectExports never sees these names in either
            // direction of its comparison.
            continue;
        }
        // Stored in the normalised form, the same one the tables are written in, since the
        // comparison is by exact text.
        names.insert(symbol);
    }
    // Empty when nm printed nothing usable. The caller needs no special case for that: with no
    // actual names there is nothing unexpected, and the table's entries come out as missing.
    return names;
}

// Tells which expected names are allowed to be absent, judged by the wording the demangler puts in
// front of the type. "typeinfo for Quilex::IBlob" may be absent; "Quilex::BlobFF::Create(unsigned
// long)" may not. "virtual thunk to ..." is not among the prefixes, so a thunk listed in a table
// has to be exported.
bool IsEmittedOnDemand(const std::string& name) {
    // The prefixes are tested only at the start of the name and end in a blank, so an ordinary
    // function whose name or parameters merely contain such a word is not excused.
    return name.starts_with("typeinfo for ") || name.starts_with("vtable for ") ||
           name.starts_with("VTT for ");
}

// Compares a library with its table in both directions and collects the differences first, so that
// one run names everything that has to be added or removed. The two directions are not equally
// strict: any exported name must be listed, while a listed name may be absent if IsEmittedOnDemand
// accepts it.
void ExpectExports(const std::string& library, const char* table) {
    // The table is used as written. An entry that spells out the long std::string form would fail
    // twice: it is never found among the normalised exports, and the short name the library does
    // export is not found in the table.
    const std::set<std::string> expected = Lines(table);
    // Runs nm once per call; both loops below work on this one snapshot of the library.
    const std::set<std::string> actual = DynamicExports(library);
    // Collects exported names that the table lacks. It stays empty when all is well, and that
    // emptiness is what the check at the end tests.
    std::string unexpected;
    // Collects the opposite: names in the table that the library lacks and that are not excused as
    // emitted on demand.
    std::string missing;
    // First direction: from the library to the table. This is the one that catches an internal
    // function or a template instance that has become visible.
    for (const std::string& name : actual) {
        // The match is on the whole signature, so a changed parameter shows up in both lists. If
        // ReadBits(unsigned int) became ReadBits(unsigned long), the new form would be unexpected
        // and the old one missing. There is no exception for type information here: a new "vtable
        // for X" has to be added to the table.
        if (!expected.contains(name)) {
            // One name per line, indented under the heading of the message. Apart from the
            // indentation the text is already in the tables' spelling, so it can be copied into a
            // table as it is.
            unexpected += "  " + name + "\n";
        }
    }
    // Second direction: from the table to the library. It catches an interface that was removed,
    // renamed or is no longer exported.
    for (const std::string& name : expected) {
        // Both conditions are needed. With contains() alone, a build that inlines differently and
        // leaves out some type information would fail; with the second alone, names that are
        // present would be reported.
        if (!actual.contains(name) && !IsEmittedOnDemand(name)) {
            // Same layout as the list of unexpected names, so that the two can be set side by side
            // when a signature has changed and the old and new forms have to be paired up.
            missing += "  " + name + "\n";
        }
    }
    // An EXPECT, not an ASSERT, so the missing names below are still reported when this check
    // fails. A signature change produces one entry in each list, and seeing just one of them would
    // look like a plain addition.
    EXPECT_TRUE(unexpected.empty()) << library << " exports names not in its table:\n"
                                    << unexpected;
    // An entry listed here is either to be taken out of the table, when the interface was dropped
    // on purpose, or to be exported again. Absent type information, virtual tables and VTTs have
    // been filtered out by now and do not appear.
    EXPECT_TRUE(missing.empty()) << library << " does not export:\n" << missing;
}

// Each library is held against its own table. A function moved from the plug-in to the host layer
// therefore fails both tests, as missing here and unexpected there, until its entry is moved as
// well.
TEST(LibraryExports, PluginExportsOnlyItsExternalInterfaces) {
    // The library and the table have to be passed as a matching pair; nothing in ExpectExports can
    // tell that a table belongs to the other library, it would just report nearly all names on
    // both sides.
    ExpectExports(test::PluginLibrary(), PLUGIN_EXPORTS);
}

// The host's table also lists constants such as the TAG_ names, which are data and not functions.
// They are compared like the rest, because DynamicExports ignores the symbol type.
TEST(LibraryExports, HostExportsOnlyItsPublicInterfaces) {
    // Independent of the plug-in's test: each call runs nm again and builds its own sets, so the
    // tests can run alone or in any order.
    ExpectExports(test::HostLibrary(), HOST_EXPORTS);
}

// The host calls the entry point by its plain name, so it must not be decorated.
TEST(LibraryExports, RegistratorHasItsPlainName) {
    // Holds the whole symbol list, which the check below searches as one text and prints if the
    // entry point is not found.
    std::string out;
    // No -C this time: the point is the raw symbol name, and demangling would hide the decoration
    // being looked for. Here an ASSERT is possible, as a test body returns nothing, and it stops
    // the test when nm fails, since a search in missing output would say nothing about the name.
    ASSERT_EQ(test::RunCommand("nm -D --defined-only '" + test::PluginLibrary() + "'", &out), 0);
    // "T" marks a global symbol in the code section. The blank in front and the line break behind
    // make this a match of the complete name: a function compiled with C++ linkage would appear as
    // something like "_Z11Registratorv", and neither that nor a longer name that starts with
    // Registrator would be found.
    EXPECT_NE(out.find(" T Registrator\n"), std::string::npos) << out;
}

// libavfilter and what it links take tens of milliseconds to load: neither library may
// need it at load time, so that a process that never filters a picture never loads it.
TEST(LibraryExports, NeitherLibraryLoadsTheFilterLibraryAtStart) {
    // The braces build a temporary list of two strings that lives as long as the loop, so the
    // reference stays valid in the body. The plug-in is looked at first, then the host layer.
    for (const std::string& library : {test::PluginLibrary(), test::HostLibrary()}) {
        // Declared inside the loop on purpose. RunCommand appends, so with one string for both
        // passes the plug-in's dependencies would still be in the text when the host layer is
        // checked, and a failure would be blamed on the wrong library.
        std::string out;
        // readelf -d prints the dynamic section, where each library the loader must bring in at
        // start has a NEEDED entry. It reads the file without loading it. A failure ends the whole
        // test, so if it happens for the plug-in the host layer is not checked in that run.
        ASSERT_EQ(test::RunCommand("readelf -d '" + library + "'", &out), 0) << library;
        // Guards the next check against passing for nothing: if the output were empty or in
        // another form, libavfilter would not be found in it either. At least one NEEDED entry
        // shows that the dependency list was really printed.
        EXPECT_NE(out.find("(NEEDED)"), std::string::npos) << out;
        // Searches the full output without a version or file ending, so "libavfilter.so" followed
        // by any number is caught. The list holds what the library names itself, not what its
        // dependencies go on to need. An EXPECT lets the loop carry on, so both libraries are
        // reported if both have the dependency.
        EXPECT_EQ(out.find("libavfilter"), std::string::npos) << library << ":\n" << out;
    }
}

}  // namespace
