// Objects whose methods are looked up by name at run time, the way the route and the output
// context are reached: a caller asks for a method, and a platform object that lacks it degrades
// to "not available" instead of failing.
//
//   if (auto method = Runtime::imp(*context, "outputDevice"))
//       device = Runtime::asObject((*method)({}));
//
// Each object declares its methods once, in its constructor (`define`). Main thread only, like
// the callers of these objects; an object's table is never changed after construction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telvane {

class RuntimeObject;

// A rectangle in a view's own coordinates, in logical pixels.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// What a named method takes and gives. `Nothing` stands for "none": a void result, or a getter
// that has no value.
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
using RuntimeValue = std::variant<Nothing, bool, std::int64_t, double, std::string, Rect,
    std::shared_ptr<RuntimeObject>>;

class RuntimeObject : public std::enable_shared_from_this<RuntimeObject> {
public:
    // The implementation of one method, bound to its object: called with the method's arguments.
    using Method = std::function<RuntimeValue(std::span<const RuntimeValue> arguments)>;

    virtual ~RuntimeObject();
    RuntimeObject(const RuntimeObject&) = delete;
    RuntimeObject& operator=(const RuntimeObject&) = delete;

    // The name used in log lines ("runtime: {name} missing on {type}").
    const std::string& typeName() const { return typeName_; }
    // The method of that name, without logging anything when it is missing.
    const Method* method(std::string_view name) const;

protected:
    explicit RuntimeObject(std::string typeName) : typeName_(std::move(typeName)) {}
    void define(std::string name, Method method);

private:
    std::string typeName_;
    std::map<std::string, Method, std::less<>> methods_;
};

namespace Runtime {

// The method `name` of `object`; when it is missing, logs the error
// "runtime: {name} missing on {type}" and gives none.
std::optional<RuntimeObject::Method> imp(const RuntimeObject& object, std::string_view name);
// Whether `object` has the method, without a log line (for getters whose absence is normal).
bool answers(const RuntimeObject& object, std::string_view name);

// Reading results: a value of another kind counts as none.
std::optional<std::string> asText(const RuntimeValue& value);
std::optional<std::int64_t> asInteger(const RuntimeValue& value);
std::optional<bool> asBool(const RuntimeValue& value);
std::shared_ptr<RuntimeObject> asObject(const RuntimeValue& value);

// Calls `name` with `arguments` when the object has it (logging when it does not, as `imp`).
// Gives none when the method is missing.
RuntimeValue call(const RuntimeObject& object, std::string_view name, std::vector<RuntimeValue> arguments = {});

}  // namespace Runtime

}  // namespace telvane
