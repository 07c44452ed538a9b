// The tree-walking evaluator behind Engine. One is made per run, host call or
// evaluation, so each has its own operation budget and call depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rhai/ast.hpp"
#include "rhai/engine.hpp"
#include "rhai/error.hpp"
#include "rhai/module.hpp"
#include "rhai/value.hpp"

namespace korvale::rhai {

class Evaluator {
public:
    Evaluator(Engine& engine, const Ast& ast, Scope& scope);

    EvalResult<Value> run_top_level();
    EvalResult<Value> call_from_host(const FnDef& def, std::vector<Value> args);
    EvalResult<Value> eval_lone(const Expr& e);

    // For native functions.
    Engine& engine() { return engine_; }
    EvalResult<Value> call_value(const Value& fn, std::vector<Value> args, Position pos);
    EvalResult<void> check_size(Value::Type type, size_t size, Position pos) const;
    EvalResult<void> charge(size_t bytes, Position pos);
    EvalResult<Value> call_flexible(const Value& fn, Value* this_value, std::vector<Value> args, Position pos);
    // The display or debug text of `v`, held to the string cap and charged for.
    EvalResult<std::string> shown(const Value& v, bool debug, Position pos);

private:
    struct Frame {
        Scope* scope = nullptr;
        Value* this_ptr = nullptr;
    };
    // Whose code is running: the main script, or a module's. Functions are looked up
    // in its table and `m::` names among its imports.
    struct Env {
        const Script* script = nullptr;
        std::shared_ptr<const Module> module;  // null for the main script
        Scope* globals = nullptr;              // its global scope while it still runs, else null
        std::string_view source;
    };
    class EnvSwitch;

    EvalResult<void> tick(Position pos);
    // Past check_at_: the budget's end, or the time to ask the host's interrupt again.
    EvalResult<void> past_check(Position pos);
    EvalResult<void> check_stack(Position pos) const;
    EvalResult<void> check_depth(Position pos) const;

    EvalResult<Value> eval_block(const Block& b);
    EvalResult<Value> eval_stmts(const std::vector<Stmt>& stmts);
    EvalResult<Value> eval_stmt(const Stmt& s);
    EvalResult<Value> eval_expr(const Expr& e);

    EvalResult<Value> eval_variable(const Variable& v, Position pos);
    EvalResult<Value> eval_interpolation(const Interpolation& n, Position pos);
    EvalResult<Value> eval_array(const ArrayLit& a, Position pos);
    EvalResult<Value> eval_map(const MapLit& m, Position pos);
    EvalResult<Value> eval_unary(const Unary& u, Position pos);
    EvalResult<Value> eval_binary(const Binary& b);
    EvalResult<Value> eval_if(const If& n);
    EvalResult<Value> eval_switch(const Switch& n, Position pos);
    EvalResult<Value> eval_while(const While& n);
    EvalResult<Value> eval_do(const DoLoop& n);
    EvalResult<Value> eval_for(const For& n, Position pos);
    EvalResult<Value> eval_closure(const Closure& c, Position pos);
    EvalResult<Value> eval_call(const Call& c, Position pos);
    EvalResult<Value> eval_chain(const Chain& c, Position pos, const AssignOp* op, Value* rhs);
    EvalResult<Value> eval_assign(const Assign& a, Position pos);
    EvalResult<Value> eval_try(const TryCatch& t);
    EvalResult<bool> eval_condition(const Expr& e);

    // Loop bodies: false when a break ended the loop, with its value in `result`.
    EvalResult<bool> loop_body(const Block& body, Value& result);

    EvalResult<Value> call_builtin(const Call& c, Position pos, bool& handled);
    EvalResult<Value> call_function(std::string_view name, std::vector<Value>& args, Position pos);
    EvalResult<Value> call_method(Value& object, const std::string& name, std::vector<Value>& args, Position pos);
    EvalResult<Value> call_native(const std::vector<NativeFunction>& fns, std::span<Value* const> args, Position pos,
                                  bool& found);
    EvalResult<Value> call_script(const FnDef& def, std::vector<Value> args, Value* this_ptr, const FnPtr* closure,
                                  Position pos, std::string_view name);
    EvalResult<Value> call_fn_ptr(const FnPtr& fp, std::vector<Value> args, Value* this_ptr, Position pos);
    const FnDef* find_script_fn(std::string_view name, size_t arity, const Value* this_value) const;
    bool takes(const FnPtr& fp, size_t argc, const Value* this_value) const;
    Env env_of(const std::shared_ptr<const Module>& module) const;
    FnPtr fn_ptr_to(std::string name) const;

    // Modules.
    EvalResult<void> eval_import(const Import& im, Position pos);
    EvalResult<std::shared_ptr<const Module>> load_module(const std::string& name, Position pos);
    std::shared_ptr<const Module> find_module(std::string_view name) const;
    EvalResult<std::shared_ptr<const Module>> resolve_namespace(const std::vector<std::string>& ns, Position pos) const;
    std::string_view source_name() const { return env_.source; }
    ErrorBox not_found(std::string_view name, std::span<const Value> args, Position pos) const;

    EvalResult<Value> binary(BinaryOp op, const Value& a, const Value& b, Position pos);
    EvalResult<void> compound(Value& target, const AssignOp& op, Value rhs, Position pos);
    EvalResult<Value> contains(const Value& haystack, const Value& needle, Position pos);

    Value error_value(const EvalError& e) const;

    Engine& engine_;
    const Ast& ast_;
    Scope& global_;
    Frame frame_;
    Env env_;
    std::vector<std::string> importing_;                 // the module files being loaded, outermost first
    std::vector<std::pair<std::string, std::string>>* exports_ = nullptr;  // (variable, exported name) of the module running
    uint64_t ops_ = 0;
    uint64_t check_at_ = 0;  // the next count of operations at which past_check runs
    uint32_t depth_ = 0;
    const char* stack_base_;
    ptrdiff_t stack_budget_;
    std::vector<EvalError> caught_;  // the errors of the catch blocks running, innermost last
};

}  // namespace korvale::rhai
