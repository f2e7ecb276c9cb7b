#pragma once
// Opening media and reading description properties in the description tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "Host/Pipeline/IParser.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "support/TestMedia.h"

namespace test {

inline Quilex::SP<Quilex::Proc::IParser> OpenParser(
    const std::string& path, const Quilex::Proc::SettingsParser& settings = {}) {
    return Quilex::Proc::ParserFF::Create(Quilex::Core::DataInputFile::Create(path), settings,
                                          nullptr);
}

// A source without a path, read from memory (kept alive by the input).
inline Quilex::SP<Quilex::Proc::IParser> OpenParser(const std::vector<unsigned char>& bytes) {
    return Quilex::Proc::ParserFF::Create(
        Quilex::Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size()),
        Quilex::Proc::SettingsParser(), nullptr);
}

// The description of the first stream of `type`; fails the test when there is none.
inline Quilex::SP<const Quilex::Conf::IFormatCodec> FirstStream(
    const Quilex::SP<Quilex::Proc::IParser>& parser, Quilex::MediaType type) {
    for (Quilex::Index i = 0; i < parser->GetStreamCount(); ++i) {
        auto description = parser->GetStreamExtInfo(i);
        if (description && description->GetMediaType() == type) {
            return description;
        }
    }
    ADD_FAILURE() << "no stream of media type " << type;
    return Quilex::Conf::IFormatCodec::CreateUndefined();
}

inline const Quilex::Core::Property& Prop(const Quilex::SP<const Quilex::Conf::IFormat>& format,
                                          const std::string& key) {
    return format->Properties()[key];
}

inline bool Has(const Quilex::SP<const Quilex::Conf::IFormat>& format, const std::string& key) {
    return format->Properties().ChildExists(key);
}

}  // namespace test
