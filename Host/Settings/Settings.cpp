/*
 * Gives a class id a printable form and uses it in the error that the default text loader always
 * throws.
 */
#include "Host/Settings/Settings.h"

#include <cstdio>

#include "Host/Core/Exception.h"

namespace Quilex::Proc {

std::string ClassIdToString(Settings::ClassId id) {
    char text[32];
    // The id is an address, so its text can differ between runs.
    std::snprintf(text, sizeof text, "%p", id);
    return text;
}

void Settings::Deserialize(const std::string&) {
    Core::Raise(SettingsException(), "Not implemented fill from string for settings CLASS_ID=" +
                                         ClassIdToString(GetClassId()));
}

}  // namespace Quilex::Proc
