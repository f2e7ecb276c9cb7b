/*
 * Implements the lookup, mutation and typed reads of a tree node. Values pass through SetValue and
 * new children through a CanHoldChildren check, which together keep numbers, bools and rationals
 * free of children. Children sit in a vector in insertion order and are found by linear search.
 * References and pointers to them therefore last only until the next append or removal on the same
 * node.
 */
#include "Host/Core/Property.h"

#include <algorithm>
#include <source_location>

#include "Host/Core/Exception.h"

namespace Quilex::Core {
namespace {

bool ValueForbidsChildren(const Property::Value& v) {
    return !std::holds_alternative<std::monostate>(v) && !std::holds_alternative<std::string>(v);
}

// The default argument is evaluated at the call, so the exception carries the position of the
// getter that failed, not of this helper.
[[noreturn]] void WrongType(const std::string& name, const char* wanted,
                            const std::source_location& where = std::source_location::current()) {
    Raise(PropertyException(), "Property '" + name + "' does not hold " + wanted, where);
}

}  // namespace

Property::Property(std::string name) : m_name(std::move(name)) {}

bool Property::CanHoldChildren() const { return !ValueForbidsChildren(m_value); }

void Property::SetValue(Value v) {
    // Checked before the assignment, so a refused value leaves the old one in place. An empty
    // value or a string is accepted even with children present.
    if (!m_children.empty() && ValueForbidsChildren(v)) {
        Raise(MethodIsNotApplicable(),
              "Property '" + m_name + "' has children and cannot hold this value");
    }
    m_value = std::move(v);
}

// Finds or appends the child that a write goes to. A new child starts without value or children,
// so assigning any value to it passes SetValue's check; an existing one with children may still
// refuse a number.
Property& Property::ChildForWrite(const std::string& key) {
    if (Property* existing = FindChild(key)) {
        return *existing;
    }
    if (!CanHoldChildren()) {
        Raise(MethodIsNotApplicable(), "Property '" + m_name + "' cannot hold children");
    }
    m_children.emplace_back(key);
    return m_children.back();
}

Property& Property::SetChild(const std::string& key, const Property& child) {
    Property& slot = ChildForWrite(key);
    slot = child;
    // The assignment above copied the source's name too; without this the child could not be found
    // under `key`.
    slot.m_name = key;
    return slot;
}

Property& Property::AppendChild(Property child) {
    if (!CanHoldChildren()) {
        Raise(MethodIsNotApplicable(), "Property '" + m_name + "' cannot hold children");
    }
    m_children.push_back(std::move(child));
    return m_children.back();
}

bool Property::RemoveChild(const std::string& key) {
    // Removes the first match only. AppendChild does not check names, so a later child of the same
    // name would then become the one found.
    const auto it = std::find_if(m_children.begin(), m_children.end(),
                                 [&](const Property& p) { return p.m_name == key; });
    if (it == m_children.end()) {
        return false;
    }
    m_children.erase(it);
    return true;
}

const Property& Property::operator[](const std::string& key) const {
    if (const Property* child = FindChild(key)) {
        return *child;
    }
    // Reading never creates a child, unlike indexing a std::map.
    Raise(PropertyException(), "Property '" + m_name + "' has no child '" + key + "'");
}

Property* Property::FindChild(const std::string& key) {
    for (Property& child : m_children) {
        if (child.m_name == key) {
            return &child;
        }
    }
    return nullptr;
}

const Property* Property::FindChild(const std::string& key) const {
    return const_cast<Property*>(this)->FindChild(key);
}

std::string Property::GetString() const {
    if (const auto* s = std::get_if<std::string>(&m_value)) {
        return *s;
    }
    WrongType(m_name, "a string");
}

int64_t Property::GetInt() const {
    if (const auto* i = std::get_if<int64_t>(&m_value)) {
        return *i;
    }
    // A bool reads as 1 or 0, but a double is refused rather than truncated, and GetBool in turn
    // refuses integers.
    if (const auto* b = std::get_if<bool>(&m_value)) {
        return *b ? 1 : 0;
    }
    WrongType(m_name, "an integer");
}

double Property::GetDouble() const {
    if (const auto* d = std::get_if<double>(&m_value)) {
        return *d;
    }
    if (const auto* i = std::get_if<int64_t>(&m_value)) {
        // Integers beyond 2^53 in magnitude may be rounded here.
        return static_cast<double>(*i);
    }
    if (const auto* r = std::get_if<Rational>(&m_value)) {
        return boost::rational_cast<double>(*r);
    }
    WrongType(m_name, "a number");
}

bool Property::GetBool() const {
    if (const auto* b = std::get_if<bool>(&m_value)) {
        return *b;
    }
    WrongType(m_name, "a bool");
}

Property::Rational Property::GetRatio() const {
    if (const auto* r = std::get_if<Rational>(&m_value)) {
        return *r;
    }
    if (const auto* i = std::get_if<int64_t>(&m_value)) {
        // The integer becomes the numerator over 1, so 25 reads as 25/1; a double is refused.
        return Rational(*i);
    }
    WrongType(m_name, "a rational");
}

}  // namespace Quilex::Core
