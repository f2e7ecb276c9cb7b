#pragma once
// A named tree of typed values: the form in which descriptions and metadata travel.
//
// A node holds at most one value (string, int64, double, bool or rational) and an
// ordered list of named children. Nodes holding a number, bool or rational are leaves:
// adding a child to one throws Core::MethodIsNotApplicable. Nodes without a value or
// with a string value may have children.
#include <boost/rational.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#pragma GCC visibility push(default)

namespace Quilex::Core {

class Property {
public:
    using Rational = boost::rational<int64_t>;
    using Value = std::variant<std::monostate, std::string, int64_t, double, bool, Rational>;

    explicit Property(std::string name = {});
    template <class T>
    Property(std::string name, T value) : m_name(std::move(name)) {
        Assign(std::move(value));
    }

    const std::string& GetName() const { return m_name; }
    bool HasValue() const { return !std::holds_alternative<std::monostate>(m_value); }
    const Value& GetValue() const { return m_value; }
    bool CanHoldChildren() const;

    // Sets child `key` to `value`, appending the child when absent.
    template <class T>
    Property& SetChildT(const std::string& key, T value) {
        Property& child = ChildForWrite(key);
        child.Assign(std::move(value));
        return child;
    }
    // Replaces (or appends) child `key` with a copy of `child`, renamed to `key`.
    Property& SetChild(const std::string& key, const Property& child);
    // Appends `child` without looking for a child of the same name: for filling a node
    // from names already known to be distinct, which SetChild would make quadratic.
    Property& AppendChild(Property child);
    bool RemoveChild(const std::string& key);

    // The child named `key`; throws Core::PropertyException when absent.
    const Property& operator[](const std::string& key) const;
    Property* FindChild(const std::string& key);
    const Property* FindChild(const std::string& key) const;
    bool ChildExists(const std::string& key) const { return FindChild(key) != nullptr; }
    const std::vector<Property>& GetChildren() const { return m_children; }

    // Typed reads; each throws Core::PropertyException when the value has another type
    // (GetInt accepts bool; GetDouble accepts int64 and rational; GetRatio accepts int64).
    std::string GetString() const;
    int64_t GetInt() const;
    double GetDouble() const;
    bool GetBool() const;
    Rational GetRatio() const;

    Property& operator=(const std::string& v) {
        Assign(v);
        return *this;
    }
    Property& operator=(const char* v) {
        Assign(std::string(v));
        return *this;
    }
    Property& operator=(int64_t v) {
        Assign(v);
        return *this;
    }
    Property& operator=(int v) {
        Assign(int64_t{v});
        return *this;
    }
    Property& operator=(double v) {
        Assign(v);
        return *this;
    }
    Property& operator=(bool v) {
        Assign(v);
        return *this;
    }
    Property& operator=(const Rational& v) {
        Assign(v);
        return *this;
    }

    bool operator==(const Property& other) const = default;

private:
    template <class T>
    void Assign(T v) {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>) {
            SetValue(Value(v));
        } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
            SetValue(Value(static_cast<int64_t>(v)));
        } else if constexpr (std::is_floating_point_v<D>) {
            SetValue(Value(static_cast<double>(v)));
        } else if constexpr (std::is_same_v<D, Rational>) {
            SetValue(Value(v));
        } else if constexpr (std::is_same_v<D, Value>) {
            SetValue(std::move(v));
        } else {
            SetValue(Value(std::string(v)));
        }
    }
    // Throws MethodIsNotApplicable when a value that forbids children meets children.
    void SetValue(Value v);
    Property& ChildForWrite(const std::string& key);

    std::string m_name;
    Value m_value;
    std::vector<Property> m_children;
};

}  // namespace Quilex::Core

#pragma GCC visibility pop
