/*
 * Carries a host request into the evaluator and its outcome back, and keeps the tables that
 * evaluation consults. Source text is parsed under the engine's depth limits into a shared script;
 * each run, call or lone expression then gets a fresh Evaluator over that script and the caller's
 * scope, so only the scope and the engine's tables last between requests. Names in a scope resolve
 * from the newest slot back, and overloads of natives are kept in one list per name.
 */
#include "rhai/engine.hpp"

#include <fmt/format.h>

#include "rhai/evaluator.hpp"
#include "rhai/module.hpp"
#include "rhai/parser.hpp"

namespace korvale::rhai {

// ---- scope ---------------------------------------------------------------------

Scope::Slot* Scope::find(std::string_view name) {
    // Searching from the back lets an inner variable shadow an outer one. Module slots are passed
    // over, so an import and a variable may share a name without hiding each other.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
        if (it->name == name && !it->module) return &*it;
    return nullptr;
}

const Scope::Slot* Scope::find(std::string_view name) const {
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
        if (it->name == name && !it->module) return &*it;
    return nullptr;
}

std::shared_ptr<const Module> Scope::find_module(std::string_view name) const {
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
        if (it->module && it->name == name) return it->module;
    return nullptr;
}

std::optional<Value> Scope::get(std::string_view name) const {
    // flat() takes the value out of a closure cell, so the host isn't handed the shared cell
    // itself.
    if (const Slot* s = find(name)) return s->value.flat();
    return std::nullopt;
}

// ---- natives -------------------------------------------------------------------

bool ParamSpec::accepts(const Value& v) const {
    using T = Value::Type;
    // The match is exact, with no numeric conversion: an Int parameter refuses a Float. A Custom
    // one also compares the type id, as all host types share a single Value type.
    switch (kind) {
    case Kind::Any: return true;
    case Kind::Unit: return v.type() == T::Unit;
    case Kind::Bool: return v.type() == T::Bool;
    case Kind::Int: return v.type() == T::Int;
    case Kind::Float: return v.type() == T::Float;
    case Kind::Char: return v.type() == T::Char;
    case Kind::String: return v.type() == T::String;
    case Kind::Array: return v.type() == T::Array;
    case Kind::Map: return v.type() == T::Map;
    case Kind::Range: return v.type() == T::Range;
    case Kind::FnPtr: return v.type() == T::FnPtr;
    case Kind::Custom: return v.type() == T::Custom && v.as_custom().type->id == custom;
    }
    return false;
}

// These forwarders add the position of the native call, so whatever the evaluator reports from
// them points at that call in the script.
Engine& NativeCall::engine() const { return ev_.engine(); }

EvalResult<Value> NativeCall::call(const Value& fn, std::vector<Value> args) { return ev_.call_value(fn, std::move(args), pos_); }

EvalResult<void> NativeCall::check_size(Value::Type type, size_t size) const { return ev_.check_size(type, size, pos_); }

EvalResult<void> NativeCall::charge(size_t units) { return ev_.charge(units, pos_); }

EvalResult<Value> NativeCall::call_flexible(const Value& fn, Value* this_value, std::vector<Value> args) {
    return ev_.call_flexible(fn, this_value, std::move(args), pos_);
}

EvalResult<std::string> NativeCall::text_of(const Value& v, bool debug) { return ev_.shown(v, debug, pos_); }

// ---- engine --------------------------------------------------------------------

Engine::Engine() { register_standard_library(); }

Engine::~Engine() {
    // A closure kept in a variable it captured holds its own cell: breaking the
    // cells here frees such loops.
    for (auto& w : cells_)
        if (auto c = w.lock()) c->value = Value();
}

void Engine::track_cell(const Value& cell) {
    // Dead entries are swept only when the next push would reallocate, which keeps the cost per
    // cell low. With size and capacity both 64 and 40 entries expired, 24 remain and 40 pushes fit
    // before the next sweep. The weak pointers don't keep cells alive.
    if (cells_.size() >= 64 && cells_.size() == cells_.capacity()) {
        std::erase_if(cells_, [](const std::weak_ptr<SharedCell>& w) { return w.expired(); });
    }
    cells_.push_back(cell.cell());
}

std::string Engine::fmt_index_error(const std::string& object, const std::string& index) {
    return fmt::format("{} cannot be indexed by {}", object, index);
}

void Engine::register_raw(std::string name, std::vector<ParamSpec> params, NativeFn fn) {
    auto& list = natives_[std::move(name)];
    // A later registration with the same parameter types replaces the earlier one.
    for (auto& f : list) {
        // Comparing the counts first keeps the loop from reading past the shorter list. Custom ids
        // are compared too, or overloads on two different host types would replace each other.
        bool same = f.params.size() == params.size();
        for (size_t i = 0; same && i < params.size(); ++i)
            same = f.params[i].kind == params[i].kind && f.params[i].custom == params[i].custom;
        if (same) {
            f.fn = std::move(fn);
            return;
        }
    }
    list.push_back({std::move(params), std::move(fn)});
}

// The pointer leads to the live list: registering another overload under this name may move its
// elements.
const std::vector<NativeFunction>* Engine::natives(std::string_view name) const {
    auto it = natives_.find(name);
    return it == natives_.end() ? nullptr : &it->second;
}

const Engine::Getter* Engine::getter(std::type_index type, std::string_view prop) const {
    // The key owns its string, so each lookup copies `prop`; natives_ avoids that with its
    // transparent hash.
    auto it = getters_.find(PropKey{type, std::string(prop)});
    return it == getters_.end() ? nullptr : &it->second;
}

const Engine::IndexGetter* Engine::indexer(std::type_index type) const {
    auto it = indexers_.find(type);
    return it == indexers_.end() ? nullptr : &it->second;
}

// The fallback isn't stored, so values made before registration keep the fallback name. Their id
// is the same either way, and ParamSpec matches on the id.
std::shared_ptr<const CustomTypeInfo> Engine::type_info(std::type_index id) const {
    auto it = types_.find(id);
    if (it != types_.end()) return it->second;
    // An unregistered type still shows a name rather than failing.
    return std::make_shared<const CustomTypeInfo>(CustomTypeInfo{id.name(), id});
}

ParseResult<Ast> Engine::compile(std::string_view text, std::string source_name) const {
    ParseOptions options;
    // Depth limits are read here, at compile time; changing them later doesn't affect an Ast
    // already made.
    options.max_expr_depth = limits_.max_expr_depth;
    options.max_function_expr_depth = limits_.max_function_expr_depth;
    auto script = parse_script(text, options);
    if (!script) return std::move(script).error();
    return Ast{std::make_shared<const Script>(std::move(*script)), std::move(source_name)};
}

namespace {
// Evaluation passes errors around boxed; the host gets the plain EvalError, moved out of its box.
std::expected<Value, EvalError> unbox(EvalResult<Value> r) {
    if (r) return std::move(*r);
    return std::unexpected(std::move(*r.error()));
}
}  // namespace

std::expected<Value, EvalError> Engine::run(const Ast& ast, Scope& scope) {
    const Ast keep = ast;  // the script stays alive while it runs, whatever the host does
    Evaluator ev(*this, keep, scope);
    return unbox(ev.run_top_level());
}

std::expected<Value, EvalError> Engine::call_fn(Scope& scope, const Ast& ast, std::string_view name, std::vector<Value> args) {
    const Ast keep = ast;
    for (const auto& f : keep.script->functions) {
        // A function with a `this` type is skipped, because a host call supplies no `this`.
        // Argument types play no part in the choice, only their number.
        if (f->name != name || f->params.size() != args.size() || !f->this_type.empty()) continue;
        Evaluator ev(*this, keep, scope);
        return unbox(ev.call_from_host(*f, std::move(args)));
    }
    // `args` is still intact here: it is moved from only on the path that returns from the loop.
    std::string types;
    for (const auto& a : args) {
        if (!types.empty()) types += ", ";
        types += a.type_name();
    }
    EvalError e;
    e.kind = ErrorKind::FunctionNotFound;
    e.message = fmt::format("function not found: {} ({})", name, types);
    return std::unexpected(std::move(e));
}

std::expected<Value, EvalError> Engine::eval_expression(Scope& scope, const Ast& ast, std::string_view text) {
    ParseOptions options;
    options.max_expr_depth = limits_.max_expr_depth;
    options.max_function_expr_depth = limits_.max_function_expr_depth;
    auto expr = parse_expression(text, options);
    // A syntax error is turned into an EvalError of kind Parse, so callers handle one error type.
    // The scope is untouched in that case, since no evaluator exists yet.
    if (!expr) {
        EvalError e;
        e.kind = ErrorKind::Parse;
        e.message = expr.error().message;
        e.pos = expr.error().pos;
        return std::unexpected(std::move(e));
    }
    const Ast keep = ast;
    Evaluator ev(*this, keep, scope);
    return unbox(ev.eval_lone(*expr));
}

}  // namespace korvale::rhai
