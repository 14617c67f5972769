// Named-method lookup for the platform objects reached by name.
#include "platform/Runtime.h"

#include "support/Diagnostics.h"

namespace telvane {

// Calls by name go from call through imp to method, and a missing name ends as a log line and
// Nothing rather than an exception. The as... readers then take the result apart by its exact
// kind, without converting.
RuntimeObject::~RuntimeObject() = default;

const RuntimeObject::Method* RuntimeObject::method(std::string_view name) const
{
    auto found = methods_.find(name);
    return found == methods_.end() ? nullptr : &found->second;
}

void RuntimeObject::define(std::string name, Method method)
{
    // A second definition of a name replaces the first, so a subclass constructor can override a
    // method its base defined.
    methods_.insert_or_assign(std::move(name), std::move(method));
}

namespace Runtime {

std::optional<RuntimeObject::Method> imp(const RuntimeObject& object, std::string_view name)
{
    if (const auto* method = object.method(name))
        return *method;
    logger().error("runtime: " + std::string(name) + " missing on " + object.typeName());
    return std::nullopt;
}

bool answers(const RuntimeObject& object, std::string_view name) { return object.method(name) != nullptr; }

std::optional<std::string> asText(const RuntimeValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::nullopt;
}

std::optional<std::int64_t> asInteger(const RuntimeValue& value)
{
    // Only a stored int64 counts: a double 7.0 or a bool true gives none.
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return *number;
    return std::nullopt;
}

std::optional<bool> asBool(const RuntimeValue& value)
{
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag;
    return std::nullopt;
}

std::shared_ptr<RuntimeObject> asObject(const RuntimeValue& value)
{
    // A stored null pointer and a value of another kind both come back as null.
    if (const auto* object = std::get_if<std::shared_ptr<RuntimeObject>>(&value))
        return *object;
    return nullptr;
}

RuntimeValue call(const RuntimeObject& object, std::string_view name, std::vector<RuntimeValue> arguments)
{
    auto method = imp(object, name);
    if (!method)
        return Nothing{};
    // The method sees a span over this call's own vector, so it must copy whatever it keeps after
    // returning.
    return (*method)(arguments);
}

}  // namespace Runtime

}  // namespace telvane
