// A host that knows the plug-in only as a file: this program does not link libquilex.so.
// It loads the library with dlopen, finds Registrator with dlsym, registers the plug-in
// into its own registry and opens files and DVD titles through what was registered.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Host/Pipeline/IDVDReader.h"
#include "Host/Pipeline/Registry.h"
#include "Proc/Parsers/ParserFF/SettingsParser.h"
#include "support/TestMedia.h"

namespace {

using namespace Quilex;
using namespace Quilex::Proc;

class RecordingRegistry : public IRegistry {
public:
    void RegisterParserCreator(const SP<IParserCreator>& creator) override {
        calls.push_back("creator " + creator->GetFormatName());
        creators.push_back(creator);
        if (throwOnCreator && creators.size() == throwOnCreator) {
            throw std::runtime_error("registry full");
        }
    }
    void RegisterParserFactory(const std::string& implName, ParserFactory f) override {
        calls.push_back("factory " + implName);
        factory = f;
    }
    void RegisterDVDReaderFactory(DVDReaderFactory f) override {
        calls.push_back("dvd reader");
        dvdReader = f;
    }

    size_t throwOnCreator = 0;  // 1-based; 0 never
    std::vector<std::string> calls;
    std::vector<SP<IParserCreator>> creators;
    ParserFactory factory = nullptr;
    DVDReaderFactory dvdReader = nullptr;
};

struct LibraryCloser {
    void operator()(void* handle) const { ::dlclose(handle); }
};

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_library.reset(::dlopen(test::PluginLibrary().c_str(), RTLD_NOW | RTLD_LOCAL));
        ASSERT_TRUE(m_library) << ::dlerror();
        m_registrator =
            reinterpret_cast<void (*)(IRegistry*)>(::dlsym(m_library.get(), "Registrator"));
        ASSERT_NE(m_registrator, nullptr) << ::dlerror();
    }

    static SP<Core::IDataInput> PathOnly(const std::string& path) {
        return Core::DataInputMemory::Create(nullptr, 0, ioPath(path));
    }

    static std::string DiscFolder() {
        const std::string ifo = test::GeneratedMedia("dvd_disc/VIDEO_TS/VIDEO_TS.IFO");
        return ifo.substr(0, ifo.size() - std::string("/VIDEO_TS/VIDEO_TS.IFO").size());
    }

    // Declared first, so that the registry below (whose creators' code is in the
    // library) goes before the library does.
    std::unique_ptr<void, LibraryCloser> m_library;
    void (*m_registrator)(IRegistry*) = nullptr;
    RecordingRegistry m_registry;
};

TEST_F(PluginHost, RegistersFactoriesThenOneCreatorPerFormat) {
    m_registrator(&m_registry);
    const std::vector<std::string> formats = Conf::GetFormatList();
    std::vector<std::string> expected = {"dvd reader",
                                         "factory " + Conf::IFormatFile::PARSER_FFMPEG_IMPL};
    for (const std::string& format : formats) {
        expected.push_back("creator " + format);
    }
    EXPECT_EQ(m_registry.calls, expected);
    ASSERT_NE(m_registry.factory, nullptr);
    ASSERT_NE(m_registry.dvdReader, nullptr);

    // Every creator makes the kind of parser the factory makes, from the same file.
    const auto input =
        Core::DataInputFile::Create(ioPath(test::GeneratedMedia("po_vp8_vorbis.mkv")));
    const SP<IParser> direct = m_registry.factory(input, SettingsParser(), nullptr);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->GetStreamCount(), 2u);
    for (const SP<IParserCreator>& creator : m_registry.creators) {
        SCOPED_TRACE(creator->GetFormatName());
        EXPECT_TRUE(creator->IsExist());
        EXPECT_EQ(creator->GetImplName(), Conf::IFormatFile::PARSER_FFMPEG_IMPL);
        EXPECT_EQ(creator->GetImplId(), 0u);
        EXPECT_EQ(creator->GetRefCount(), 1);  // the registry holds the only reference
        const SP<IParser> made = creator->Create(input, SettingsParser(), nullptr);
        ASSERT_TRUE(made);
        EXPECT_EQ(typeid(*made), typeid(*direct));
        EXPECT_EQ(made->GetStreamCount(), direct->GetStreamCount());
    }
}

// The registry's exception leaves Registrator, and the creator it was refusing has been
// released on the way out (the sanitizer build also checks that nothing leaked).
TEST_F(PluginHost, RegistryThatThrowsStopsRegistrationAndKeepsNothingAlive) {
    m_registry.throwOnCreator = 3;
    EXPECT_THROW(m_registrator(&m_registry), std::runtime_error);
    ASSERT_EQ(m_registry.creators.size(), 3u);
    EXPECT_EQ(m_registry.calls.size(), 2u + 3u);
    for (const SP<IParserCreator>& creator : m_registry.creators) {
        EXPECT_EQ(creator->GetRefCount(), 1) << creator->GetFormatName();
    }
}

TEST_F(PluginHost, DVDPathsGoToTheDVDParser) {
    m_registrator(&m_registry);
    ASSERT_NE(m_registry.factory, nullptr);
    const std::string disc = DiscFolder();
    ASSERT_FALSE(disc.empty());

    const SP<IParser> file = m_registry.factory(
        Core::DataInputFile::Create(ioPath(test::GeneratedMedia("po_vp8_vorbis.mkv"))),
        SettingsParser(), nullptr);
    // The prefix counts wherever it stands in the path.
    const SP<IParser> title = m_registry.factory(
        PathOnly("/not/a/folder/dvd://" + disc + ":title=1"), SettingsParser(), nullptr);
    ASSERT_TRUE(title);
    EXPECT_NE(typeid(*title), typeid(*file));
    EXPECT_GT(title->GetStreamCount(), 0u);

    // Without a title the path is refused with its own message, before the disc is
    // looked at: the disc here does not exist.
    try {
        m_registry.factory(PathOnly("dvd:///nonexistent/disc"), SettingsParser(), nullptr);
        FAIL() << "a DVD path without a title was opened";
    } catch (const ParserException& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid dvd path. Path must contain title, for instance: "
                     "'dvd://path_to_dvd:title=1'");
    }
}

TEST_F(PluginHost, DVDReaderFactoryReadsTheDisc) {
    m_registrator(&m_registry);
    ASSERT_NE(m_registry.dvdReader, nullptr);
    const SP<IDVDReader> reader = m_registry.dvdReader(
        ioPath(DiscFolder()), CodecFactoryFF::Create(), FilterFactoryFF::Create());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetTitleCount(), 3u);
    EXPECT_EQ(reader->GetChapterCount(1), 3u);
}

}  // namespace
