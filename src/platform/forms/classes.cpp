/*
 * Maps component class names to factories through a registry that is filled from StandardClasses
 * on first use; RegisterClass can add to it or override it. The Read functions each check one
 * property value from a form description. A wrong kind or range becomes a form::Error naming the
 * description line, "Component.Property" and the reason.
 */
#include "platform/forms/classes.h"

#include <map>

#include "platform/exception.h"
#include "platform/forms/forms.h"

namespace platform {

namespace {

using ClassMap = std::map<std::string, ComponentFactory, std::less<>>;

// The function-local static fills the map on the first call, whichever function makes it.
ClassMap& Registry() {
    static ClassMap registry = [] {
        ClassMap standard;
        // emplace keeps the first factory if a name were listed twice.
        for (const RegisteredClass& c : StandardClasses()) standard.emplace(c.name, c.factory);
        return standard;
    }();
    return registry;
}

}  // namespace

// The base class accepts no property; classes with properties override this.
void TComponent::ReadProperty(const form::Property& property, TForm&) {
    ReadError(*this, property, "no such property");
}

void RegisterClass(std::string_view class_name, ComponentFactory factory) {
    // Registering an existing name replaces its factory, standard classes included.
    Registry().insert_or_assign(std::string(class_name), factory);
}

ComponentFactory FindClass(std::string_view class_name) {
    const auto it = Registry().find(class_name);
    // An unknown class is an Exception without a line number, unlike the readers' form::Error.
    if (it == Registry().end()) throw Exception("class " + std::string(class_name) + " is not registered");
    return it->second;
}

void ReadError(const TComponent& component, const form::Property& property, std::string_view what) {
    // For example: "Timer1.Interval: expected a number", at the property's line.
    form::Error(property.line, component.Name + "." + property.name + ": " + std::string(what));
}

std::int32_t ReadInteger(const TComponent& c, const form::Property& p, std::int32_t min, std::int32_t max) {
    if (p.value.kind != form::Value::Kind::Integer) ReadError(c, p, "expected a number");
    // The range is checked before the cast, so the value returned always lies in min..max.
    if (p.value.integer < min || p.value.integer > max)
        ReadError(c, p, "value out of range " + std::to_string(min) + ".." + std::to_string(max));
    return static_cast<std::int32_t>(p.value.integer);
}

namespace {
// Positions run -32767..32767 and extents 0..32767.
constexpr std::int32_t kMaxExtent = 32767;
}  // namespace

std::int32_t ReadPosition(const TComponent& c, const form::Property& p) {
    return ReadInteger(c, p, -kMaxExtent, kMaxExtent);
}

std::int32_t ReadExtent(const TComponent& c, const form::Property& p) { return ReadInteger(c, p, 0, kMaxExtent); }

bool ReadBoolean(const TComponent& c, const form::Property& p) {
    if (p.value.kind == form::Value::Kind::Identifier) {
        // Only the exact identifiers count: "true" or a quoted "True" is an error.
        if (p.value.text == "True") return true;
        if (p.value.text == "False") return false;
    }
    ReadError(c, p, "expected True or False");
}

const std::string& ReadIdentifier(const TComponent& c, const form::Property& p) {
    if (p.value.kind != form::Value::Kind::Identifier) ReadError(c, p, "expected a name");
    return p.value.text;
}

const std::string& ReadString(const TComponent& c, const form::Property& p) {
    if (p.value.kind != form::Value::Kind::String) ReadError(c, p, "expected a quoted string");
    return p.value.text;
}

TNotifyEvent ReadEvent(const TComponent& c, const form::Property& p, TForm& root) {
    const std::string& name = ReadIdentifier(c, p);
    // The handler is looked up by name on the root form; an empty result is a read error naming
    // that form's class.
    TNotifyEvent handler = root.FindMethod(name);
    if (!handler) ReadError(c, p, root.ClassName() + " has no handler " + name);
    return handler;
}

}  // namespace platform
