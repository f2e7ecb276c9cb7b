#pragma once
// Base of every settings object a pipeline component is configured with. A settings
// class is identified by the address of its CLASS_ID.
#include <memory>
#include <string>

#pragma GCC visibility push(default)

namespace Quilex::Proc {

class Settings {
public:
    using ClassId = const void*;

    virtual ClassId GetClassId() const = 0;
    virtual ~Settings() = default;
    virtual std::unique_ptr<Settings> Clone() const = 0;
    virtual bool IsEqualTo(const Settings& other) const = 0;
    virtual bool IsEmpty() const { return false; }
    // Fills the settings from text. Not supported by default: throws SettingsException
    // "Not implemented fill from string for settings CLASS_ID=" followed by the class id.
    virtual void Deserialize(const std::string& text);

protected:
    Settings() = default;
    Settings(const Settings&) = default;
    Settings& operator=(const Settings&) = default;
};

// The text form of a class id, as error messages show it.
std::string ClassIdToString(Settings::ClassId id);

}  // namespace Quilex::Proc

#pragma GCC visibility pop
