#pragma once
// The plug-in's entry points: registration with the host and the parser factory.
#include <string>

#include "Host/Core/Visibility.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Host/Pipeline/IParser.h"
#include "Host/Pipeline/Registry.h"
#include "Proc/Parsers/ParserFF/SettingsParser.h"

namespace Quilex::Proc {

// A parser creator for one container format; every one makes the same parsers as
// CreateParserFF.
class ParserCreator : public RefCounted<IParserCreator> {
public:
    explicit ParserCreator(const std::string& formatName);

    bool IsExist() const override { return true; }
    SP<IParser> Create(const SP<Core::IDataInput>& input, const SettingsParser& settings,
                       const SP<ICoreTracker>& tracker) const override;
};

// Opens a source: DVD titles ("dvd://path:title=N") go to the DVD title parser, every
// other source to the container parser.
QUILEX_EXPORT SP<IParser> CreateParserFF(const SP<Core::IDataInput>& input,
                                         const SettingsParser& settings,
                                         const SP<ICoreTracker>& tracker);

}  // namespace Quilex::Proc

// Called once by the host: registers the DVD reader factory, the parser factory and one
// parser creator per known container format.
extern "C" QUILEX_EXPORT void Registrator(Quilex::Proc::IRegistry* registry);
