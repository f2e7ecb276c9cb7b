// A program outside the quilex tree: opens a file through the installed plug-in.
#include <iostream>

#include "Host/Core/DataInput.h"
#include "Proc/Parsers/ParserFF/Export.h"

int main(int argc, char** argv) {
    using namespace Quilex;
    if (argc != 2) {
        std::cerr << "usage: consumer FILE\n";
        return 1;
    }
    const auto input = Core::DataInputFile::Create(ioPath(argv[1]));
    const auto parser = Proc::CreateParserFF(input, Proc::SettingsParser(), nullptr);
    std::cout << parser->GetStreamCount() << " streams, " << parser->GetDuration() << " us\n";
    return 0;
}
