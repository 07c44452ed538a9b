// The Rhai engine as the host uses it: compile a script, run its top level once in
// a persistent scope, call its functions by name in that scope, evaluate single
// expressions there, and register native functions and custom types.
//
// Why it is built this way:
// - A host call sees the persistent scope: a hook reads and changes the variables
//   the top level made, and the locals it makes itself are dropped when it
//   returns. Calls from script to script are pure: the callee sees only its
//   parameters.
// - Every run, call or evaluation has its own operation budget, and every growth of
//   a string, array or map is checked against the size caps, so no script can hang
//   the emulation thread or exhaust the process. Work proportional to the data a
//   step copies is charged too, so copying a large string in a loop runs out of
//   operations instead of running for hours.
// - Native functions are overloaded by argument count and type; a call that fits
//   none of them is the function-not-found error, naming the types given.
// - Native functions never call back into the engine's host API; only the
//   evaluator calls script code, so nothing here needs to be re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rhai/ast.hpp"
#include "rhai/error.hpp"
#include "rhai/position.hpp"
#include "rhai/value.hpp"

namespace korvale::rhai {

struct Limits {
    uint64_t max_operations = 5'000'000;
    uint32_t max_call_depth = 64;
    size_t max_string_bytes = size_t(16) << 20;
    size_t max_array_elements = size_t(1) << 20;
    size_t max_map_elements = size_t(1) << 20;
    uint32_t max_expr_depth = 64;
    uint32_t max_function_expr_depth = 32;
    // Modules importing modules, this many levels at most.
    uint32_t max_import_depth = 16;
};

// The variables that outlive one run: what the top level defines and hooks see.
class Scope {
public:
    struct Slot {
        std::string name;
        Value value;
        bool is_const = false;
        // An imported module under `name`, not a variable: imports end with their
        // block like variables do.
        std::shared_ptr<const Module> module;
    };

    void push(std::string name, Value v, bool is_const = false) { slots_.push_back({std::move(name), std::move(v), is_const, {}}); }
    void push_module(std::string name, std::shared_ptr<const Module> m) {
        slots_.push_back({std::move(name), Value(), true, std::move(m)});
    }
    // The innermost module imported under that name, or null.
    std::shared_ptr<const Module> find_module(std::string_view name) const;
    // The innermost variable of that name, or null.
    Slot* find(std::string_view name);
    const Slot* find(std::string_view name) const;
    // A copy of the variable's value, out of any closure cell.
    std::optional<Value> get(std::string_view name) const;
    size_t size() const { return slots_.size(); }
    void rewind(size_t size) { slots_.resize(std::min(size, slots_.size())); }
    void clear() { slots_.clear(); }
    Slot& at(size_t i) { return slots_[i]; }

private:
    std::vector<Slot> slots_;
};

// A compiled script, shared so that a run in progress keeps it alive while the host
// replaces it.
struct Ast {
    std::shared_ptr<const Script> script;
    std::string source;  // the name debug reports; empty for none

    std::vector<FnSignature> functions() const { return script->function_signatures(); }
    bool has_function(std::string_view name) const { return script->has_function(name); }
};

class Engine;
class Evaluator;

// What a native function may ask of the running evaluation.
class NativeCall {
public:
    NativeCall(Evaluator& ev, Position pos) : ev_(ev), pos_(pos) {}
    Position position() const { return pos_; }
    Engine& engine() const;
    // Calls a function pointer (a closure, a script function or a native one).
    EvalResult<Value> call(const Value& fn, std::vector<Value> args);
    // A script error at the call's position.
    ErrorBox error(ErrorKind kind, std::string message) const { return make_error(kind, std::move(message), pos_); }
    // Checks a string, array or map about to reach `size` against its cap.
    EvalResult<void> check_size(Value::Type type, size_t size) const;
    // Charges work in proportion to `units` of data handled.
    EvalResult<void> charge(size_t units);
    // Calls `fn` (a function pointer, or a function's name) the way the array and map
    // functions call their callbacks: with as many of `args` as it takes, from all of
    // them down to none, and with `this` bound to `*this_value` when that is given.
    // So a callback may take the element and its index, the element alone, or use
    // `this`.
    EvalResult<Value> call_flexible(const Value& fn, Value* this_value, std::vector<Value> args);
    // The display (or debug) text of `v`, held to the string cap and charged for.
    EvalResult<std::string> text_of(const Value& v, bool debug);

private:
    Evaluator& ev_;
    Position pos_;
};

// The argument types a native function declares.
struct ParamSpec {
    enum class Kind : uint8_t { Any, Unit, Bool, Int, Float, Char, String, Array, Map, Range, FnPtr, Custom };
    Kind kind = Kind::Any;
    std::type_index custom = typeid(void);

    bool accepts(const Value& v) const;
};

// Arguments are pointers: in a method call the first one is the object itself, so a
// function such as `push` changes the variable it was called on.
using NativeFn = std::function<EvalResult<Value>(NativeCall&, std::span<Value* const>)>;

struct NativeFunction {
    std::vector<ParamSpec> params;
    NativeFn fn;
};

namespace detail {
template <class T>
struct ArgOf;
template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
}  // namespace detail

class Engine {
public:
    using PrintHandler = std::function<void(std::string_view text)>;
    // The text, the script's source name (empty for none) and the position of the call.
    using DebugHandler = std::function<void(std::string_view text, std::string_view source, Position pos)>;
    using Getter = std::function<EvalResult<Value>(NativeCall&, const Value& object)>;
    using IndexGetter = std::function<EvalResult<Value>(NativeCall&, const Value& object, const Value& index)>;

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Limits& limits() { return limits_; }
    const Limits& limits() const { return limits_; }

    // Asked every few thousand operations of a run: once it says yes, the run ends at
    // once with an Interrupted error, which no catch takes. So a stop from outside
    // (the program is ending) is not held for a whole operation budget.
    void set_interrupt(std::function<bool()> asked) { interrupt_ = std::move(asked); }
    bool interrupted() const { return interrupt_ && interrupt_(); }

    void on_print(PrintHandler h) { print_ = std::move(h); }
    // Where `import` looks for the modules of a script that came from no file; the
    // modules of a script file are looked for beside it.
    void set_module_base(std::string folder) { module_base_ = std::move(folder); }
    const std::string& module_base() const { return module_base_; }
    void on_debug(DebugHandler h) { debug_ = std::move(h); }

    // ---- compiling and running ------------------------------------------------

    // `source_name` is the script file's path for a script from a file: the
    // modules it imports are looked for beside it.
    ParseResult<Ast> compile(std::string_view text, std::string source_name = {}) const;

    // Runs the top-level statements in `scope`. A top-level `return` or `exit(v)`
    // ends the run normally with its value.
    std::expected<Value, EvalError> run(const Ast& ast, Scope& scope);

    // Calls the script function `name` with `args`, in `scope`: it sees the scope's
    // variables and may change them; its own variables are dropped afterwards. An
    // error inside it comes back wrapped as InFunction naming it.
    std::expected<Value, EvalError> call_fn(Scope& scope, const Ast& ast, std::string_view name, std::vector<Value> args);

    // Evaluates one expression in `scope`, with the script's functions callable.
    std::expected<Value, EvalError> eval_expression(Scope& scope, const Ast& ast, std::string_view text);

    // ---- registration ---------------------------------------------------------

    // A native function; functions of one name are overloads told apart by the
    // number and types of their arguments.
    void register_raw(std::string name, std::vector<ParamSpec> params, NativeFn fn);

    // A native function from a callable. Parameters may be int64_t, bool, double,
    // char32_t, std::string (or const&), Array, Map, Value (any type), Value& (the
    // object itself, for methods) and const T& for a registered custom type; a
    // leading NativeCall& is given the call. Results may be void, those types,
    // a custom type, or EvalResult<Value>.
    template <class F>
    void register_fn(std::string name, F f);

    // A host type scripts see under `name`.
    template <class T>
    void register_type(std::string name) {
        auto info = std::make_shared<CustomTypeInfo>(CustomTypeInfo{std::move(name), typeid(T)});
        types_[typeid(T)] = std::move(info);
    }
    template <class T>
    Value make_custom(T value) const {
        return Value(CustomValue{type_info(typeid(T)), std::make_shared<const T>(std::move(value))});
    }
    // `object.prop` on a custom type; there are no setters, so assigning fails.
    template <class T, class F>
    void register_get(const std::string& prop, F getter) {
        getters_[{typeid(T), prop}] = [this, getter](NativeCall&, const Value& obj) -> EvalResult<Value> {
            return convert_result(getter(*static_cast<const T*>(obj.as_custom().data.get())));
        };
    }
    // `object[i]` on a custom type, with an integer index.
    template <class T, class F>
    void register_indexer_get(F getter) {
        indexers_[typeid(T)] = [this, getter](NativeCall& call, const Value& obj, const Value& index) -> EvalResult<Value> {
            if (!index.is_int())
                return call.error(ErrorKind::IndexNotFound,
                                  fmt_index_error(obj.type_name(), index.type_name()));
            return convert_result(getter(*static_cast<const T*>(obj.as_custom().data.get()), index.as_int()));
        };
    }

    // ---- used by the evaluator --------------------------------------------------

    const std::vector<NativeFunction>* natives(std::string_view name) const;
    const Getter* getter(std::type_index type, std::string_view prop) const;
    const IndexGetter* indexer(std::type_index type) const;
    std::shared_ptr<const CustomTypeInfo> type_info(std::type_index id) const;
    const PrintHandler& print_handler() const { return print_; }
    const DebugHandler& debug_handler() const { return debug_; }
    // Cells made for captured variables, cleared when the engine goes so that a
    // closure stored in a variable it captures does not outlive everything.
    void track_cell(const Value& cell);

    template <class R>
    Value convert_result(R&& r) const;

private:
    friend class Evaluator;
    static std::string fmt_index_error(const std::string& object, const std::string& index);
    void register_standard_library();

    template <class T>
    static constexpr bool is_plain_arg =
        std::is_same_v<T, int64_t> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
        std::is_same_v<T, char32_t> || std::is_same_v<T, std::string> || std::is_same_v<T, Array> ||
        std::is_same_v<T, Map> || std::is_same_v<T, Value>;

    template <class A>
    static ParamSpec spec_of();
    template <class A>
    static decltype(auto) arg_from(Value& v);

    Limits limits_;
    std::function<bool()> interrupt_;
    std::string module_base_;
    PrintHandler print_;
    DebugHandler debug_;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::vector<NativeFunction>, NameHash, std::equal_to<>> natives_;
    struct PropKey {
        std::type_index type;
        std::string prop;
        friend bool operator==(const PropKey&, const PropKey&) = default;
    };
    struct PropHash {
        size_t operator()(const PropKey& k) const { return k.type.hash_code() ^ std::hash<std::string>{}(k.prop); }
    };
    std::unordered_map<PropKey, Getter, PropHash> getters_;
    std::unordered_map<std::type_index, IndexGetter> indexers_;
    std::unordered_map<std::type_index, std::shared_ptr<const CustomTypeInfo>> types_;
    std::vector<std::weak_ptr<SharedCell>> cells_;
};

// ---- templates -------------------------------------------------------------------

template <class A>
ParamSpec Engine::spec_of() {
    using T = std::remove_cvref_t<A>;
    using K = ParamSpec::Kind;
    if constexpr (std::is_same_v<T, int64_t>) return {K::Int};
    else if constexpr (std::is_same_v<T, bool>) return {K::Bool};
    else if constexpr (std::is_same_v<T, double>) return {K::Float};
    else if constexpr (std::is_same_v<T, char32_t>) return {K::Char};
    else if constexpr (std::is_same_v<T, std::string>) return {K::String};
    else if constexpr (std::is_same_v<T, Array>) return {K::Array};
    else if constexpr (std::is_same_v<T, Map>) return {K::Map};
    else if constexpr (std::is_same_v<T, Value>) return {K::Any};
    else return {K::Custom, typeid(T)};
}

template <class A>
decltype(auto) Engine::arg_from(Value& v) {
    using T = std::remove_cvref_t<A>;
    if constexpr (std::is_same_v<A, Value&>) return v.get_mut();
    else if constexpr (std::is_same_v<T, int64_t>) return v.as_int();
    else if constexpr (std::is_same_v<T, bool>) return v.as_bool();
    else if constexpr (std::is_same_v<T, double>) return v.as_float();
    else if constexpr (std::is_same_v<T, char32_t>) return v.as_char();
    else if constexpr (std::is_same_v<T, std::string>) return v.as_string();
    else if constexpr (std::is_same_v<T, Array>) return v.as_array();
    else if constexpr (std::is_same_v<T, Map>) return v.as_map();
    else if constexpr (std::is_same_v<T, Value>) return v.get();
    else return *static_cast<const T*>(v.as_custom().data.get());
}

template <class R>
Value Engine::convert_result(R&& r) const {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, Value>) return std::forward<R>(r);
    else if constexpr (is_plain_arg<T> || std::is_integral_v<T> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, const char*>)
        return Value(std::forward<R>(r));
    else return make_custom<T>(std::forward<R>(r));
}

template <class F>
void Engine::register_fn(std::string name, F f) {
    using Traits = detail::FnTraits<F>;
    using Args = typename Traits::Args;
    using Ret = typename Traits::Ret;
    constexpr size_t n = std::tuple_size_v<Args>;
    constexpr bool with_call = [] {
        if constexpr (n == 0) return false;
        else return std::is_same_v<std::tuple_element_t<0, Args>, NativeCall&>;
    }();
    constexpr size_t skip = with_call ? 1 : 0;
    std::vector<ParamSpec> params;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (params.push_back(spec_of<std::tuple_element_t<I + skip, Args>>()), ...);
    }(std::make_index_sequence<n - skip>{});
    NativeFn fn = [this, f](NativeCall& call, std::span<Value* const> args) -> EvalResult<Value> {
        return [&]<size_t... I>(std::index_sequence<I...>) -> EvalResult<Value> {
            auto invoke = [&]() -> decltype(auto) {
                if constexpr (with_call) return f(call, arg_from<std::tuple_element_t<I + skip, Args>>(*args[I])...);
                else return f(arg_from<std::tuple_element_t<I + skip, Args>>(*args[I])...);
            };
            if constexpr (std::is_void_v<Ret>) {
                invoke();
                return Value();
            } else if constexpr (std::is_same_v<Ret, EvalResult<Value>>) {
                return invoke();
            } else {
                return convert_result(invoke());
            }
        }(std::make_index_sequence<n - skip>{});
    };
    register_raw(std::move(name), std::move(params), std::move(fn));
}

}  // namespace korvale::rhai
