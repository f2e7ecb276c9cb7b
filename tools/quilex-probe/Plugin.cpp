/*
 * Obtains a plug-in, either linked in or loaded from a file, and opens parsers and DVD readers
 * through what it registered. Both ways end in the constructor, which runs the plug-in's
 * Registrator once to fill the registry; the open calls then only look factories up and call them.
 * A missing factory is reported when it is first needed, not at load time. Objects made by a
 * loaded plug-in run its code, so they must be released before the Plugin that closes the library.
 */
#include "Plugin.h"

#include <dlfcn.h>

#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Proc/Parsers/ParserFF/Export.h"

namespace Quilex::Probe {

void PluginRegistry::RegisterParserCreator(const SP<Proc::IParserCreator>& creator) {
    m_creators.push_back(creator);
}

// Repeated names are kept side by side; the lookup decides which one counts.
void PluginRegistry::RegisterParserFactory(const std::string& implName,
                                           Proc::ParserFactory factory) {
    m_parserFactories.emplace_back(implName, factory);
}

// There is a single slot, so a later registration replaces the earlier one.
void PluginRegistry::RegisterDVDReaderFactory(Proc::DVDReaderFactory factory) {
    m_dvdReaderFactory = factory;
}

Proc::ParserFactory PluginRegistry::ParserFactoryFor(const std::string& implName) const {
    // The last registration under a name wins, as a later plug-in replaces an earlier one.
    for (auto it = m_parserFactories.rbegin(); it != m_parserFactories.rend(); ++it) {
        if (it->first == implName) {
            return it->second;
        }
    }
    return nullptr;
}

void Plugin::LibraryCloser::operator()(void* handle) const {
    if (handle) {
        ::dlclose(handle);
    }
}

std::unique_ptr<Plugin> Plugin::Linked() {
    // The null handle means there is no library to close.
    return std::make_unique<Plugin>(Key(), nullptr, &::Registrator, "the linked plug-in");
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path) {
    // A name without a slash would make dlopen search the library path: the option names
    // a file, so it is read as one.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves the functions at once, so a missing symbol fails here with a message
    // instead of at some later call. RTLD_LOCAL keeps the library's symbols from serving libraries
    // loaded afterwards. The handle is owned from here on, so a throw below closes it.
    std::unique_ptr<void, LibraryCloser> library(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* reason = ::dlerror();
        Core::Raise(Exception() << Core::TagFilename(path),
                    "Can't load the plug-in: " + std::string(reason ? reason : "unknown error"));
    }
    ::dlerror();
    void* symbol = ::dlsym(library.get(), "Registrator");
    if (!symbol) {
        Core::Raise(Exception() << Core::TagFilename(path),
                    "Not a plug-in: " + path + " has no Registrator");
    }
    return std::make_unique<Plugin>(Key(), std::move(library),
                                    reinterpret_cast<Registrator>(symbol), path);
}

Plugin::Plugin(Key, std::unique_ptr<void, LibraryCloser> library, Registrator registrator,
               const std::string& origin)
    : m_library(std::move(library)), m_origin(origin) {
    // Runs after the members are set up. Should it throw, they are destroyed in reverse order, the
    // registry still before the library.
    registrator(&m_registry);
}

Plugin::~Plugin() = default;

SP<Proc::IParser> Plugin::OpenParser(const SP<Core::IDataInput>& input,
                                     const Proc::SettingsParser& settings,
                                     const SP<ICoreTracker>& tracker) const {
    // Only this one implementation name is asked for; parsers registered under other names are not
    // used.
    const Proc::ParserFactory factory =
        m_registry.ParserFactoryFor(Conf::IFormatFile::PARSER_FFMPEG_IMPL);
    if (!factory) {
        Core::Raise(Exception() << Core::TagFilename(m_origin),
                    "The plug-in registered no parser factory under '" +
                        Conf::IFormatFile::PARSER_FFMPEG_IMPL + "'");
    }
    return factory(input, settings, tracker);
}

SP<Proc::IDVDReader> Plugin::OpenDVDReader(const ioPath& disc,
                                           const SP<Proc::ICodecFactory>& codecs,
                                           const SP<Proc::IFilterFactory>& filters) const {
    const Proc::DVDReaderFactory factory = m_registry.DVDReaderFactory();
    if (!factory) {
        Core::Raise(Exception() << Core::TagFilename(m_origin),
                    "The plug-in registered no DVD reader factory");
    }
    return factory(disc, codecs, filters);
}

}  // namespace Quilex::Probe
