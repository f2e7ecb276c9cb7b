/*
 * Chooses between two parsers by the text of the input's path and registers that choice with the
 * host. The per-format creators and the factory registered under PARSER_FFMPEG_IMPL both end in
 * CreateParserFF, so a change there reaches both.
 */
#include "Proc/Parsers/ParserFF/Export.h"

#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Host/Pipeline/IDVDReader.h"
#include "Proc/Parsers/DVD/DVDReader.h"
#include "Proc/Parsers/DVD/ParserDVD.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

ParserCreator::ParserCreator(const std::string& formatName)
    : RefCounted<IParserCreator>(0, formatName, Conf::IFormatFile::PARSER_FFMPEG_IMPL) {}

SP<IParser> ParserCreator::Create(const SP<Core::IDataInput>& input, const SettingsParser& settings,
                                  const SP<ICoreTracker>& tracker) const {
    // The creator's format name plays no part here.
    return CreateParserFF(input, settings, tracker);
}

SP<IParser> CreateParserFF(const SP<Core::IDataInput>& input, const SettingsParser& settings,
                           const SP<ICoreTracker>& tracker) {
    // A null input gives an empty path, which takes the non-DVD branch, so ParserFF::Create
    // receives the null.
    const std::string path = input ? input->GetPath().utf8string() : std::string();
    if (path.find(IDVDReader::DVD_PATH_PREFIX) == std::string::npos) {
        return ParserFF::Create(input, settings, tracker);
    }
    if (path.find(IDVDReader::DVD_TITLE_PREFIX) == std::string::npos) {
        Core::Raise(
            ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                              << Core::TagFilename(path),
            "Invalid dvd path. Path must contain title, for instance: 'dvd://path_to_dvd:title=1'");
    }
    // The tracker is not passed on for DVD titles.
    return ParserDVD::Create(input, settings);
}

}  // namespace Quilex::Proc

void Registrator(Quilex::Proc::IRegistry* registry) {
    using namespace Quilex;
    using namespace Quilex::Proc;
    registry->RegisterDVDReaderFactory(DVDReader::Create);
    registry->RegisterParserFactory(Conf::IFormatFile::PARSER_FFMPEG_IMPL, CreateParserFF);
    for (const std::string& format : Conf::GetFormatList()) {
        const SP<IParserCreator> creator = MakeRef<ParserCreator>(format);
        registry->RegisterParserCreator(creator);
    }
}
