// Rewinds that libavformat cannot make: the parser reopens its source rather than leave
// the demuxer at the end and deliver nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Core/RefCount.h"
#include "parser/ParserSupport.h"

using namespace test;
using namespace Quilex;

namespace {

// A byte input that can only go back to its first byte: the index positions a demuxer
// would seek to are out of reach, as on a source whose index names elements that are
// not there.
class StartOnlyInput : public RefCounted<Core::IDataInput> {
public:
    explicit StartOnlyInput(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t Read(void* buffer, size_t size) override {
        const size_t n = std::min(size, m_bytes.size() - m_position);
        std::copy_n(m_bytes.data() + m_position, n, static_cast<char*>(buffer));
        m_position += n;
        return n;
    }
    bool SetPosition(uint64_t position) override {
        if (position != 0 && position != m_position) {
            ++refusedSeeks;
            return false;
        }
        m_position = position;
        return true;
    }
    uint64_t GetPosition() const override { return m_position; }
    int64_t GetSize() const override { return static_cast<int64_t>(m_bytes.size()); }
    ioPath GetPath() const override { return {}; }

    int refusedSeeks = 0;

private:
    std::vector<char> m_bytes;
    size_t m_position = 0;
};

}  // namespace

TEST(ReadRewindFallback, SourceThatCannotSeekBackIsReadFromItsStart) {
    const std::string path = test::GeneratedMedia("rw_no_cues.mkv");
    const auto expected = PlainReadTotals(path);
    const auto input = MakeRef<StartOnlyInput>(path);
    const SP<Proc::IParser> parser = Proc::ParserFF::Create(input, Proc::SettingsParser(), nullptr);
    const auto first = ReadPackets(*parser);
    EXPECT_EQ(Totals(first), expected) << "read after opening";
    parser->Seek(parser->GetSeekStream(), 0);
    const auto again = ReadPackets(*parser);
    EXPECT_EQ(Totals(again), expected) << "read after a seek to 0";
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].stream, first[i].stream) << i;
        EXPECT_EQ(again[i].pts, first[i].pts) << i;
    }
    EXPECT_GT(input->refusedSeeks, 0);
}
