/*
 * Two ways of offering a parser meet in one registry interface: a creator object that carries its
 * own id and names, and a bare function pointer filed under an implementation name. DVD readers
 * come only as a function pointer, with no name. Both parser routes take the same input, settings
 * and tracker.
 */
#pragma once
// Registration of a plug-in's parsers and DVD reader with the pipeline.
#include <cstdint>
#include <string>

#include "Host/Core/DataInput.h"
#include "Host/Core/Path.h"
#include "Host/Core/RefCount.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Host/Pipeline/IParser.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

// Forward declarations are enough here, since the signatures below use these types only by
// reference or inside SP; code that works with the objects needs their full headers.
class SettingsParser;
class IDVDReader;
class ICodecFactory;
class IFilterFactory;

// What an implementation says about itself: an id value, its format and its implementation.
class IImplInfo : public virtual IRefCountable {
public:
    // Both names are taken by value and moved in, so temporaries are not copied. The name getters
    // return references that are valid only while this object lives.
    IImplInfo(uint64_t id, std::string formatName, std::string implName)
        : m_id(id), m_formatName(std::move(formatName)), m_implName(std::move(implName)) {}

    uint64_t GetImplId() const { return m_id; }
    const std::string& GetFormatName() const { return m_formatName; }
    const std::string& GetImplName() const { return m_implName; }

private:
    uint64_t m_id;
    std::string m_formatName;
    std::string m_implName;
};

class IParserCreator : public IImplInfo {
public:
    using IImplInfo::IImplInfo;
    virtual bool IsExist() const = 0;
    virtual SP<IParser> Create(const SP<Core::IDataInput>& input, const SettingsParser& settings,
                               const SP<ICoreTracker>& tracker) const = 0;
};

using ParserFactory = SP<IParser> (*)(const SP<Core::IDataInput>&, const SettingsParser&,
                                      const SP<ICoreTracker>&);
using DVDReaderFactory = SP<IDVDReader> (*)(const ioPath&, const SP<ICodecFactory>&,
                                            const SP<IFilterFactory>&);

class IRegistry {
public:
    virtual ~IRegistry() = default;
    virtual void RegisterParserCreator(const SP<IParserCreator>& creator) = 0;
    virtual void RegisterParserFactory(const std::string& implName, ParserFactory factory) = 0;
    virtual void RegisterDVDReaderFactory(DVDReaderFactory factory) = 0;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
