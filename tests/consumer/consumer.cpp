// A program outside the quilex tree: opens a file through the installed plug-in, reads its
// first packets and the packet after a seek to the middle, and says why when the library
// refuses the file. Exit status 0, or 2 for a refused file.
#include <iostream>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Proc/Parsers/ParserFF/Export.h"

int main(int argc, char** argv) {
    using namespace Quilex;
    if (argc != 2) {
        std::cerr << "usage: consumer FILE\n";
        return 1;
    }
    try {
        const auto input = Core::DataInputFile::Create(ioPath(argv[1]));
        const auto parser = Proc::CreateParserFF(input, Proc::SettingsParser(), nullptr);
        std::cout << parser->GetStreamCount() << " streams, " << parser->GetDuration() << " us\n";

        // Packets come in file order, each with its stream and its times in microseconds.
        int keyFrames = 0;
        int packets = 0;
        for (SP<IDataPacket> packet; packets < 20 && (packet = parser->Read()); ++packets) {
            keyFrames += packet->IsKeyFrame() ? 1 : 0;
        }
        std::cout << packets << " packets read, " << keyFrames << " key frames\n";

        // A seek on the seek stream lands on the key frame at or before the time asked for.
        const Index stream = parser->GetSeekStream();
        parser->Seek(stream, parser->GetDuration() / 2);
        if (const SP<IDataPacket> packet = parser->Read()) {
            std::cout << "after the seek: stream " << packet->GetStreamIndex() << " at "
                      << packet->GetPts() << " us\n";
        }
        return 0;
    } catch (const Exception& e) {
        // A file the library cannot take: its reason, and the code a host shows users.
        const auto* code = boost::get_error_info<Proc::TagTranscodingErrorCode>(e);
        std::cerr << "refused: " << Core::GetDescription(e);
        if (code) {
            std::cerr << " (code " << static_cast<int>(*code) << ")";
        }
        std::cerr << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
        return 2;
    }
}
