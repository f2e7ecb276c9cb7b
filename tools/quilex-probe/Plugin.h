#pragma once
// The parser library as the tool's pipeline sees it: whatever its Registrator registered.
// By default that is the plug-in the tool is linked with; --plugin loads another build
// of it from a file, as a host loads its plug-ins.
//
//     const auto plugin = Plugin::Load("/opt/quilex/lib/libquilex.so");
//     SP<IParser> parser = plugin->OpenParser(input, settings, tracker);
#include <memory>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Core/Path.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Host/Pipeline/IDVDReader.h"
#include "Host/Pipeline/IFactories.h"
#include "Host/Pipeline/IParser.h"
#include "Host/Pipeline/Registry.h"

namespace Quilex::Probe {

// Keeps what a plug-in registers: the factories by implementation name and the creators
// in their order.
class PluginRegistry : public Proc::IRegistry {
public:
    void RegisterParserCreator(const SP<Proc::IParserCreator>& creator) override;
    void RegisterParserFactory(const std::string& implName, Proc::ParserFactory factory) override;
    void RegisterDVDReaderFactory(Proc::DVDReaderFactory factory) override;

    // Null when nothing was registered under `implName`.
    Proc::ParserFactory ParserFactoryFor(const std::string& implName) const;
    Proc::DVDReaderFactory DVDReaderFactory() const { return m_dvdReaderFactory; }
    const std::vector<SP<Proc::IParserCreator>>& Creators() const { return m_creators; }

private:
    std::vector<std::pair<std::string, Proc::ParserFactory>> m_parserFactories;
    Proc::DVDReaderFactory m_dvdReaderFactory = nullptr;
    std::vector<SP<Proc::IParserCreator>> m_creators;
};

class Plugin {
    struct Key {
        explicit Key() = default;
    };

public:
    // The plug-in linked into the tool, registered through its Registrator.
    static std::unique_ptr<Plugin> Linked();
    // Another build of the plug-in, loaded from the file at `path` (never looked up on
    // the library search path). Throws Quilex::Exception carrying TagFilename when the
    // file cannot be loaded or is not a plug-in (it has no Registrator).
    static std::unique_ptr<Plugin> Load(const std::string& path);

    struct LibraryCloser {
        void operator()(void* handle) const;
    };
    using Registrator = void (*)(Proc::IRegistry*);
    // For Linked and Load only (only they can make a Key): registers the plug-in.
    Plugin(Key, std::unique_ptr<void, LibraryCloser> library, Registrator registrator,
           const std::string& origin);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Through the parser factory registered under the FFmpeg implementation name.
    SP<Proc::IParser> OpenParser(const SP<Core::IDataInput>& input,
                                 const Proc::SettingsParser& settings,
                                 const SP<ICoreTracker>& tracker) const;
    // Through the registered DVD reader factory.
    SP<Proc::IDVDReader> OpenDVDReader(const ioPath& disc, const SP<Proc::ICodecFactory>& codecs,
                                       const SP<Proc::IFilterFactory>& filters) const;

private:
    // Declared first so that it goes last: the registry holds objects whose code lives
    // in the library.
    std::unique_ptr<void, LibraryCloser> m_library;
    PluginRegistry m_registry;
    std::string m_origin;  // the file the plug-in came from, for errors
};

}  // namespace Quilex::Probe
