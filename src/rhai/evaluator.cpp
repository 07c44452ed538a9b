/*
 * Walks the syntax tree of a parsed Rhai script and returns the value it ends with or a boxed
 * error. Statements pass through eval_stmt and expressions through eval_expr, which count
 * operations and hand a node to the helper for its kind. `break`, `continue`, `return` and `exit`
 * travel as errors of their own kinds until the loop, call or top level they concern turns them
 * back into control flow. Names resolve through frame_, the scope and `this` that a call replaces,
 * and env_, the script, module and globals that change when code of another module runs. An import
 * runs its file through the same statements in a fresh scope.
 */
#include "rhai/evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>

#include <pthread.h>

#include <fmt/format.h>

#include "platform/bounded_read.hpp"
#include "rhai/library.hpp"
#include "rhai/parser.hpp"

namespace korvale::rhai {
namespace {

// Bytes of data copied or built that cost one operation: a loop copying a large
// string runs out of operations in bounded time.
constexpr size_t kBytesPerOperation = 64;

// How often a run asks the host's interrupt: often enough that a stop is seen within
// milliseconds, seldom enough that asking costs nothing beside the operations.
constexpr uint64_t kInterruptPollOperations = 4096;

// The native stack the evaluator may use below where it started: at most this
// much, and never closer than kStackReserve to the end of the thread's stack. The
// parser's depth limits and the call depth keep scripts within it on an ordinary
// thread; the guard turns a smaller stack than expected into a script error.
constexpr ptrdiff_t kStackBudget = ptrdiff_t(6) << 20;
// The reserve is for what runs below the last check: the stack is measured once per expression,
// but a native function or the building of an error that the expression leads to takes stack of
// its own.
constexpr ptrdiff_t kStackReserve = ptrdiff_t(256) << 10;

// The current frame's address serves as a depth gauge. The stack is taken to grow towards lower
// addresses, so an earlier reading minus a later one is the number of bytes used in between.
const char* stack_here() { return static_cast<const char*>(__builtin_frame_address(0)); }

// The lowest address of this thread's stack, found once per thread.
const char* stack_low() {
    // The lambda runs when a thread first gets here and its result is kept for that thread. A null
    // result means the bounds could not be read, so callers must test for it. The attributes
    // filled in by pthread_getattr_np own resources and have to be destroyed.
    thread_local const char* low = [] {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return static_cast<const char*>(nullptr);
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        return static_cast<const char*>(addr);
    }();
    return low;
}

// Takes the smaller of the fixed budget and the room left below `base` less the reserve. With 8
// MiB below `base` the room is 7.75 MiB, so the budget stays 6 MiB; with 2 MiB below it the budget
// becomes 1.75 MiB.
ptrdiff_t stack_budget(const char* base) {
    const char* low = stack_low();
    if (!low || base - low < 2 * kStackReserve) return kStackBudget;
    return std::min(kStackBudget, base - low - kStackReserve);
}

// These words are what a script finds under "type" in the map a catch receives, so scripts may
// compare against them and changing one changes what they see. The limits and the control
// transfers share "other" because a catch does not take them.
std::string_view kind_name(ErrorKind k) {
    switch (k) {
    case ErrorKind::Parse: return "parse";
    case ErrorKind::Runtime: return "runtime";
    case ErrorKind::FunctionNotFound: return "function not found";
    case ErrorKind::VariableNotFound: return "variable not found";
    case ErrorKind::PropertyNotFound: return "property not found";
    case ErrorKind::IndexNotFound: return "indexer not found";
    case ErrorKind::IndexOutOfBounds: return "index out of bounds";
    case ErrorKind::MismatchType: return "type mismatch";
    case ErrorKind::Arithmetic: return "arithmetic";
    case ErrorKind::ConstantAssignment: return "constant assignment";
    case ErrorKind::UnboundThis: return "unbound this";
    case ErrorKind::ModuleNotFound: return "module not found";
    case ErrorKind::NotSupported: return "not supported";
    case ErrorKind::InFunction: return "in function";
    case ErrorKind::InModule: return "in module";
    default: return "other";
    }
}

// `wanted` is a noun phrase with its article, since it is set straight into the sentence: "a
// boolean condition" gives "expected a boolean condition, found i64".
ErrorBox mismatch(std::string_view wanted, const Value& got, Position pos) {
    return make_error(ErrorKind::MismatchType, fmt::format("expected {}, found {}", wanted, got.type_name()), pos);
}

// `pos` is where the call stands, while the inner error keeps the place of the failure. The inner
// error moves from a unique to a shared pointer because EvalError has to stay copyable: a bare
// `throw` in a catch copies the caught error, and the copy then shares this chain.
ErrorBox in_function(std::string_view name, Position pos, ErrorBox inner) {
    auto e = make_error(ErrorKind::InFunction, fmt::format("error in function '{}'", name), pos);
    e->function = std::string(name);
    e->inner = std::shared_ptr<const EvalError>(std::move(inner));
    return e;
}

// The path is stored in the `function` field, which to_string and error_value read as a path or as
// a function name according to the kind.
ErrorBox in_module(std::string_view path, Position pos, ErrorBox inner) {
    auto e = make_error(ErrorKind::InModule, fmt::format("error in module '{}'", path), pos);
    e->function = std::string(path);
    e->inner = std::shared_ptr<const EvalError>(std::move(inner));
    return e;
}

// Used for both `eval(…)` and `x.eval(…)`, so the two spellings fail with the same kind and
// message.
ErrorBox eval_not_supported(Position pos) {
    return make_error(ErrorKind::NotSupported, "eval is not supported: scripts cannot run text as code", pos);
}

ErrorBox arithmetic(std::string message, Position pos) { return make_error(ErrorKind::Arithmetic, std::move(message), pos); }

// Guards as_double, which reads a value that is not an integer as a float: test with this before
// converting.
bool numeric(const Value& v) { return v.type() == Value::Type::Int || v.type() == Value::Type::Float; }
// An integer beyond 2^53 in magnitude may be rounded here, so comparing or adding an integer and a
// float has the precision of a double.
double as_double(const Value& v) { return v.is_int() ? double(v.as_int()) : v.as_float(); }

// Floating-point comparison within the machine epsilon, so that 0.1 + 0.2 == 0.3 and a
// value smaller than the epsilon compares equal to zero: against zero the difference
// is measured against the epsilon itself, between two other numbers against the larger
// one's magnitude times the epsilon (but == and != against zero and == always use the
// epsilon alone). NaN is unordered and unequal to everything.
bool float_compare(BinaryOp op, double x, double y) {
    // Settled before the tolerances below: the orderings and == are false when either side is NaN
    // and != is true, even for a NaN compared with itself.
    if (std::isnan(x) || std::isnan(y)) return op == BinaryOp::Ne;
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    const bool has_zero = x == 0.0 || y == 0.0;
    // With x = 0.3 and y = 0.1 + 0.2 the difference is about 5.6e-17 and the tolerance 0.3 times
    // 2.2e-16, about 6.7e-17. So `x < y` is false and `x >= y` is true, although the two doubles
    // differ in their last bit.
    const double max_diff = has_zero ? kEpsilon : std::max(std::fabs(x), std::fabs(y)) * kEpsilon;
    switch (op) {
    case BinaryOp::Eq: return std::fabs(x - y) < kEpsilon;
    case BinaryOp::Ne: return std::fabs(x - y) >= max_diff;
    case BinaryOp::Gt: return x - y >= max_diff;
    case BinaryOp::Ge: return x - y >= -max_diff;
    case BinaryOp::Lt: return y - x >= max_diff;
    case BinaryOp::Le: return y - x >= -max_diff;
    default: return false;
    }
}

// Raises by repeated squaring, so the number of rounds is the number of bits in `exp`. For 3 ** 5
// the bits are 101: result becomes 3, b goes to 9 and then 81, and the last round gives 3 * 81 =
// 243. An exponent of 0 skips the loop and gives 1 for any base.
EvalResult<int64_t> checked_pow(int64_t base, int64_t exp, Position pos) {
    if (exp < 0) return arithmetic(fmt::format("integer raised to a negative power: {} ** {}", base, exp), pos);
    int64_t result = 1;
    int64_t b = base;
    while (exp > 0) {
        if (exp & 1) {
            if (__builtin_mul_overflow(result, b, &result))
                return arithmetic(fmt::format("integer overflow: {} ** ...", base), pos);
        }
        exp >>= 1;
        // The square is taken only while bits remain to use it. 2 ** 62 ends with b at 2^32, and
        // squaring that once more would report an overflow although the result fits in 64 bits.
        if (exp > 0 && __builtin_mul_overflow(b, b, &b)) return arithmetic(fmt::format("integer overflow: {} ** ...", base), pos);
    }
    return result;
}

}  // namespace

// ---- errors ------------------------------------------------------------------------

bool EvalError::catchable() const {
    // The root decides, not the wrapper: a limit or an interrupt reached three calls down arrives
    // wrapped in errors of kind InFunction and must still pass through a catch in the outermost
    // caller.
    const EvalError& r = root();
    switch (r.kind) {
    case ErrorKind::TooManyOperations:
    case ErrorKind::CallDepth:
    case ErrorKind::DataTooLarge:
    case ErrorKind::Interrupted:
    case ErrorKind::Break:
    case ErrorKind::Continue:
    case ErrorKind::Return:
    case ErrorKind::Exit:
    case ErrorKind::Parse:
        return false;
    default:
        return true;
    }
}

// Follows `inner` through both kinds of wrapper and stops at the first error that is neither, or
// at a wrapper without an inner error. The reference points into this error's own chain, so it
// lasts only as long as this error does.
const EvalError& EvalError::root() const {
    const EvalError* e = this;
    while ((e->kind == ErrorKind::InFunction || e->kind == ErrorKind::InModule) && e->inner) e = e->inner.get();
    return *e;
}

std::string EvalError::to_string() const {
    std::string text;
    if (kind == ErrorKind::InFunction && inner)
        text = fmt::format("error in function '{}': {}", function, inner->to_string());
    else if (kind == ErrorKind::InModule && inner)
        text = fmt::format("error in module '{}': {}", function, inner->to_string());
    else if (kind == ErrorKind::Runtime)
        text = fmt::format("runtime error: {}", message);
    else
        text = message;
    return fmt::format("{} ({})", text, pos.to_string());
}

// ---- the evaluator -----------------------------------------------------------------

Evaluator::Evaluator(Engine& engine, const Ast& ast, Scope& scope)
    : engine_(engine), ast_(ast), global_(scope), frame_{&scope, nullptr},
      env_{ast.script.get(), nullptr, &scope, ast.source},
      check_at_(std::min(engine.limits().max_operations, kInterruptPollOperations)), stack_base_(stack_here()),
      stack_budget_(stack_budget(stack_base_)) {}

// Makes another script's names current for as long as the object lives. Restoring in the
// destructor matters because TRY can leave the enclosing function at many points, and a missed
// restore would have the caller look up its functions in the wrong module.
class Evaluator::EnvSwitch {
public:
    // The new environment is taken by value and moved in, so an Env obtained from env_of, which
    // may be a copy of ev.env_ itself, is complete before the old one is moved out.
    EnvSwitch(Evaluator& ev, Env env) : ev_(ev), saved_(std::exchange(ev.env_, std::move(env))) {}
    ~EnvSwitch() { ev_.env_ = std::move(saved_); }
    EnvSwitch(const EnvSwitch&) = delete;
    EnvSwitch& operator=(const EnvSwitch&) = delete;

private:
    Evaluator& ev_;
    Env saved_;
};

// Builds the environment that code belonging to `module` expects, where null stands for the main
// script.
Evaluator::Env Evaluator::env_of(const std::shared_ptr<const Module>& module) const {
    // Returning the current environment keeps its globals. While a module's top level still runs,
    // its scope is reachable through env_.globals, and the fresh Env built at the end of this
    // function would lose it.
    if (module == env_.module) return env_;
    if (!module) return Env{ast_.script.get(), nullptr, &global_, ast_.source};
    // A module that has finished has no scope left, so globals is null and `global::` lookups go
    // to the module's exported constants instead. Holding `module` in the Env keeps its script
    // alive while the code runs.
    return Env{module->script.get(), module, nullptr, module->path};
}

// Makes a pointer by name only: `def` stays empty, and the function is looked up when the pointer
// is called. The current module is recorded so that the lookup happens among the functions visible
// here, wherever the pointer is carried.
FnPtr Evaluator::fn_ptr_to(std::string name) const {
    FnPtr fp;
    fp.name = std::move(name);
    fp.module = env_.module;
    return fp;
}

// Charges one operation. The usual path is a single comparison, because check_at_ folds the
// operation limit and the next interrupt poll into one threshold.
EvalResult<void> Evaluator::tick(Position pos) {
    if (++ops_ > check_at_) [[unlikely]]
        return past_check(pos);
    return {};
}

// The division rounds down: 63 bytes cost nothing here and 64,000 bytes cost 1,000 operations. One
// charge may jump far past check_at_, which past_check allows for by comparing ops_ itself with
// the limit.
EvalResult<void> Evaluator::charge(size_t bytes, Position pos) {
    ops_ += bytes / kBytesPerOperation;
    if (ops_ > check_at_) [[unlikely]]
        return past_check(pos);
    return {};
}

// Reached when ops_ has passed check_at_, which is either the limit or merely the next poll. The
// limit is tested first, so a run that is over it reports that even when an interrupt is waiting
// too.
EvalResult<void> Evaluator::past_check(Position pos) {
    const uint64_t max = engine_.limits().max_operations;
    if (ops_ > max)
        return make_error(ErrorKind::TooManyOperations, fmt::format("too many operations (more than {})", max), pos);
    if (engine_.interrupted()) {
        check_at_ = ops_;  // asked again at the next operation, should a caller go on
        return make_error(ErrorKind::Interrupted, "interrupted: the program is stopping", pos);
    }
    // With a limit of 10,000 the thresholds are 4,096, then 8,193 (4,097 + 4,096), then 10,000.
    // Capping at `max` is what makes operation 10,001 fail at once instead of at the next poll.
    check_at_ = std::min(max, ops_ + kInterruptPollOperations);
    return {};
}

// Callers run this before they raise depth_, so a limit of 64 lets 64 calls nest and refuses the
// next one.
EvalResult<void> Evaluator::check_depth(Position pos) const {
    if (depth_ >= engine_.limits().max_call_depth)
        return make_error(ErrorKind::CallDepth,
                          fmt::format("call stack too deep: more than {} nested calls", engine_.limits().max_call_depth), pos);
    return {};
}

// Measures from the address taken when the evaluator was constructed, so it has meaning only on
// that same thread. It reports CallDepth, which makes it a limit: a catch cannot take it.
EvalResult<void> Evaluator::check_stack(Position pos) const {
    if (stack_base_ - stack_here() > stack_budget_)
        return make_error(ErrorKind::CallDepth, "the script nests too deeply for the native stack", pos);
    return {};
}

// Takes the size a value is about to have, so callers can refuse it before building it. The unit
// follows the type: bytes for a string, elements for an array, entries for a map. Other types
// pass.
EvalResult<void> Evaluator::check_size(Value::Type type, size_t size, Position pos) const {
    const Limits& l = engine_.limits();
    if (type == Value::Type::String && size > l.max_string_bytes)
        return make_error(ErrorKind::DataTooLarge,
                          fmt::format("string too large: {} bytes, more than the {} allowed", size, l.max_string_bytes), pos);
    if (type == Value::Type::Array && size > l.max_array_elements)
        return make_error(ErrorKind::DataTooLarge,
                          fmt::format("array too large: {} elements, more than the {} allowed", size, l.max_array_elements), pos);
    if (type == Value::Type::Map && size > l.max_map_elements)
        return make_error(ErrorKind::DataTooLarge,
                          fmt::format("map too large: {} entries, more than the {} allowed", size, l.max_map_elements), pos);
    return {};
}

// Turns a value into text under the string limit and charges for its length. String building,
// `print`, `debug` and thrown values go through here, so a huge array cannot become an unbounded
// string on the way; text over the cap gives no string at all but a DataTooLarge error.
EvalResult<std::string> Evaluator::shown(const Value& v, bool debug, Position pos) {
    const size_t cap = engine_.limits().max_string_bytes;
    auto text = text_within(v, debug, cap);
    if (!text)
        return make_error(ErrorKind::DataTooLarge,
                          fmt::format("string too large: the text of this {} is more than the {} bytes allowed", v.type_name(), cap), pos);
    TRY(charge(text->size(), pos));
    return std::move(*text);
}

// Runs in the scope given to the constructor and does not rewind it, so the variables a script
// declares at its top level are still there for later calls from the host.
EvalResult<Value> Evaluator::run_top_level() {
    auto r = eval_stmts(ast_.script->statements);
    if (!r) {
        // At the top level `return` and `exit` are both ordinary ends of the run, and the value
        // they carry is its result. A stray `break` is not, and goes up as an error.
        if (r.error()->kind == ErrorKind::Return || r.error()->kind == ErrorKind::Exit) return std::move(r.error()->value);
        return std::move(r.error());
    }
    return r;
}

// `args` must hold at least one value for each parameter: they are indexed by parameter without a
// check here.
EvalResult<Value> Evaluator::call_from_host(const FnDef& def, std::vector<Value> args) {
    // The function runs on top of the persistent scope, so it reads and changes the
    // script's variables; what it declares itself goes when it returns.
    const size_t mark = global_.size();
    for (size_t i = 0; i < def.params.size(); ++i) global_.push(def.params[i], std::move(args[i]));
    ++depth_;
    auto r = eval_stmts(def.body.stmts);
    --depth_;
    global_.rewind(mark);
    if (r) return r;
    ErrorBox& e = r.error();
    if (e->kind == ErrorKind::Return || e->kind == ErrorKind::Exit) return std::move(e->value);
    // Limits reach the host bare, so it can tell them by their kind without opening a wrapper.
    // Other failures name the function, with its definition as the position because no script call
    // led here.
    if (e->is_limit()) return std::move(e);
    return in_function(def.name, def.pos, std::move(e));
}

// Even a single expression can hold a block with a `return`, or a call of `exit`; both end it with
// their value instead of an error.
EvalResult<Value> Evaluator::eval_lone(const Expr& e) {
    auto r = eval_expr(e);
    if (!r && (r.error()->kind == ErrorKind::Exit || r.error()->kind == ErrorKind::Return)) return std::move(r.error()->value);
    return r;
}

// ---- statements ----------------------------------------------------------------

EvalResult<Value> Evaluator::eval_block(const Block& b) {
    Scope& scope = *frame_.scope;
    // The scope is one growing stack, so its size marks where the block began. The result is kept
    // in `r` without TRY, so that the rewind also happens when a statement fails or jumps out.
    const size_t mark = scope.size();
    auto r = eval_stmts(b.stmts);
    frame_.scope->rewind(mark);
    return r;
}

EvalResult<Value> Evaluator::eval_stmts(const std::vector<Stmt>& stmts) {
    Value last;
    // A sequence has the value of its last statement, and an empty one has the unit value. A
    // failure or a jump leaves at once, and it is for the caller to rewind the scope.
    for (const Stmt& s : stmts) last = TRY(eval_stmt(s));
    return last;
}

// The case numbers are the positions of the alternatives in the variant Stmt::node. Inserting or
// reordering an alternative there shifts them, and std::get would then throw, so both places must
// change together.
EvalResult<Value> Evaluator::eval_stmt(const Stmt& s) {
    TRY(tick(s.pos));
    switch (s.node.index()) {
    case 0: return eval_expr(std::get<Expr>(s.node));
    case 1: {
        const Let& l = std::get<Let>(s.node);
        Value v;
        // Evaluated before the name is pushed, so `let x = x + 1` reads the earlier x and then
        // shadows it.
        if (l.value) v = TRY(eval_expr(*l.value));
        frame_.scope->push(l.name, std::move(v).flat(), l.is_const);
        // exports_ is set only while a module's top level runs. The name is recorded, not the
        // value: load_module reads the value at the end, so later changes made by the module are
        // included.
        if (l.exported && exports_) exports_->emplace_back(l.name, l.name);
        return Value();
    }
    case 2: return eval_assign(std::get<Assign>(s.node), s.pos);
    case 3: {
        const Return& r = std::get<Return>(s.node);
        // Travels up as an error to the enclosing call, which unwraps the value. Evaluating that
        // value can itself fail, and then that error goes up in place of the return.
        auto e = make_error(ErrorKind::Return, "'return' outside a function", s.pos);
        if (r.value) e->value = TRY(eval_expr(*r.value));
        return e;
    }
    case 4: {
        const Throw& t = std::get<Throw>(s.node);
        // A bare `throw` inside a catch raises a copy of the caught error with its kind, position
        // and inner chain intact. It is copied because eval_try still owns the entry and pops it
        // afterwards.
        if (!t.value && !caught_.empty()) return std::make_unique<EvalError>(caught_.back());
        auto e = make_error(ErrorKind::Runtime, "", s.pos);
        if (t.value) e->value = TRY(eval_expr(*t.value));
        // The value's text is fixed at the throw, so the host can print a message without knowing
        // the value. A value whose text is over the string limit makes the throw end as
        // DataTooLarge.
        e->message = TRY(shown(e->value, false, s.pos));
        return e;
    }
    case 5: {
        const Break& b = std::get<Break>(s.node);
        // The message is read only when no loop takes the jump, for instance a `break` straight in
        // a function body: loop_body discards the error after moving its value out.
        auto e = make_error(ErrorKind::Break, "'break' outside a loop", s.pos);
        if (b.value) e->value = TRY(eval_expr(*b.value));
        return e;
    }
    case 6: return make_error(ErrorKind::Continue, "'continue' outside a loop", s.pos);
    case 7: return eval_try(std::get<TryCatch>(s.node));
    case 8:
        TRY(eval_import(std::get<Import>(s.node), s.pos));
        return Value();
    case 9: {
        // In the main script every top-level variable stays in the scope anyway.
        const Export& ex = std::get<Export>(s.node);
        if (!exports_) return Value();
        // Checked here so that the error points at the export statement; load_module skips a name
        // it cannot find.
        if (!frame_.scope->find(ex.name))
            return make_error(ErrorKind::VariableNotFound, fmt::format("cannot export '{}': no such variable", ex.name), s.pos);
        exports_->emplace_back(ex.name, ex.alias.empty() ? ex.name : ex.alias);
        return Value();
    }
    }
    return Value();
}

// Gives the value bound by `catch (e)`. Something thrown by the script comes back as it was
// thrown; an engine error becomes a map. For 1 / 0 inside f the map holds "message" with "division
// by zero: 1 / 0", "type" with "arithmetic", the line and position of the division, and "function"
// with "f".
Value Evaluator::error_value(const EvalError& e) const {
    const EvalError& r = e.root();
    if (r.kind == ErrorKind::Runtime) return r.value;
    Map m;
    m["message"] = r.message;
    m["type"] = std::string(kind_name(r.kind));
    if (r.pos.known()) {
        m["line"] = int64_t(r.pos.line);
        m["position"] = int64_t(r.pos.column);
    }
    // Taken from the outermost wrapper, while message and position come from the root: if f called
    // g and g failed, this names f, the function the try block called.
    if (e.kind == ErrorKind::InFunction) m["function"] = e.function;
    if (e.kind == ErrorKind::InModule) m["module"] = e.function;
    return m;
}

// The body runs as a block, so its variables are gone before the handler starts, and the handler's
// result becomes the value of the whole statement.
EvalResult<Value> Evaluator::eval_try(const TryCatch& t) {
    auto r = eval_block(t.body);
    // Success and the errors a catch may not take leave by the same return; the second group
    // includes `break`, `continue`, `return` and `exit`, so these can leave a try block from
    // inside.
    if (r || !r.error()->catchable()) return r;
    EvalError caught = std::move(*r.error());
    Scope& scope = *frame_.scope;
    const size_t mark = scope.size();
    if (!t.error_var.empty()) scope.push(t.error_var, error_value(caught));
    // A stack, because a handler may contain another try: inside the inner handler a bare `throw`
    // means the inner error, and once that is popped the outer one again. The pop comes before any
    // return, so the stack stays in step when the handler fails too.
    caught_.push_back(std::move(caught));
    auto h = eval_block(t.handler);
    caught_.pop_back();
    frame_.scope->rewind(mark);
    return h;
}

EvalResult<Value> Evaluator::eval_assign(const Assign& a, Position pos) {
    // The right side comes first, before a slot is looked up: evaluating it can push variables or
    // call closures, and a slot pointer taken earlier might no longer hold.
    Value rhs = TRY(eval_expr(*a.value)).flat();
    const Expr& target = *a.target;
    if (const auto* v = std::get_if<Variable>(&target.node)) {
        Scope::Slot* slot = frame_.scope->find(v->name);
        if (!slot) return make_error(ErrorKind::VariableNotFound, fmt::format("variable '{}' not found", v->name), target.pos);
        if (slot->is_const)
            return make_error(ErrorKind::ConstantAssignment, fmt::format("cannot assign to the constant '{}'", v->name), target.pos);
        // get_mut gives the value behind a shared cell, so assigning to a captured variable is
        // seen by the closure as well.
        TRY(compound(slot->value.get_mut(), a.op, std::move(rhs), pos));
        return Value();
    }
    if (std::holds_alternative<This>(target.node)) {
        if (!frame_.this_ptr) return make_error(ErrorKind::UnboundThis, "'this' is not bound here", target.pos);
        TRY(compound(*frame_.this_ptr, a.op, std::move(rhs), pos));
        return Value();
    }
    if (const auto* c = std::get_if<Chain>(&target.node)) {
        // With a non-null operator eval_chain assigns at its last step, and it moves the value out
        // of `rhs`.
        TRY(eval_chain(*c, target.pos, &a.op, &rhs));
        return Value();
    }
    return make_error(ErrorKind::MismatchType, "only a variable, a property or an index can be assigned to", target.pos);
}

// Applies `=` or a compound operator to a place. Each path does its checks before it writes, so a
// failure leaves the target as it was. An absent `op.op` means plain assignment, which takes any
// type.
EvalResult<void> Evaluator::compound(Value& target, const AssignOp& op, Value rhs, Position pos) {
    if (!op.op) {
        target = std::move(rhs);
        return {};
    }
    // Growing a string or an array in place, so that `s += x` in a loop is not a
    // copy of the whole string each time.
    if (*op.op == BinaryOp::Add && target.is_string() && !rhs.is_array() && !rhs.is_map()) {
        // A string on the right is used where it lies, and only other types are turned into text
        // first. In `s += 1` the text "1" is appended to the same buffer.
        const std::string text = rhs.is_string() ? std::string() : TRY(shown(rhs, false, pos));
        const std::string& add = rhs.is_string() ? rhs.as_string() : text;
        TRY(check_size(Value::Type::String, target.as_string().size() + add.size(), pos));
        TRY(charge(add.size(), pos));
        target.string_mut() += add;
        return {};
    }
    if (*op.op == BinaryOp::Add && target.is_array() && !rhs.is_array()) {
        // An array that gets something other than an array appends it as one element. `a += [1,
        // 2]` takes the next branch and adds two elements; `a += [[1, 2]]` adds one.
        TRY(check_size(Value::Type::Array, target.as_array().size() + 1, pos));
        target.array_mut().push_back(std::move(rhs));
        return {};
    }
    if (*op.op == BinaryOp::Add && target.is_array() && rhs.is_array()) {
        TRY(check_size(Value::Type::Array, target.as_array().size() + rhs.as_array().size(), pos));
        // The cost counts only the elements added, not those already there, since nothing that
        // exists is copied: appending one at a time stays cheap on a long array.
        TRY(charge(rhs.as_array().size() * sizeof(Value), pos));
        Array& arr = target.array_mut();
        for (const auto& e : rhs.as_array()) arr.push_back(e);
        return {};
    }
    // The remaining cases compute a new value and then store it, so `n += 1` on the largest
    // integer reports the overflow and n keeps its value.
    target = TRY(binary(*op.op, target, rhs, pos));
    return {};
}

// ---- expressions ----------------------------------------------------------------

EvalResult<Value> Evaluator::eval_expr(const Expr& e) {
    // Counting comes before the work, so even a literal costs an operation and endless recursion
    // meets a limit.
    TRY(tick(e.pos));
    // Nested expressions recurse through this function, which makes it the one place where native
    // stack depth is watched. The case numbers below follow the order of the alternatives in
    // Expr::node and must be kept in step with it.
    TRY(check_stack(e.pos));
    switch (e.node.index()) {
    case 0: return Value();
    case 1: return Value(std::get<BoolLit>(e.node).value);
    case 2: return Value(std::get<IntLit>(e.node).value);
    case 3: return Value(std::get<FloatLit>(e.node).value);
    case 4: return Value(std::get<CharLit>(e.node).value);
    case 5: return Value(std::get<StringLit>(e.node).value);
    case 6: return eval_interpolation(std::get<Interpolation>(e.node), e.pos);
    case 7: return eval_array(std::get<ArrayLit>(e.node), e.pos);
    case 8: return eval_map(std::get<MapLit>(e.node), e.pos);
    case 9: return eval_variable(std::get<Variable>(e.node), e.pos);
    case 10:
        if (!frame_.this_ptr) return make_error(ErrorKind::UnboundThis, "'this' is not bound here", e.pos);
        return frame_.this_ptr->flat();
    case 11: return eval_call(std::get<Call>(e.node), e.pos);
    case 12: return eval_chain(std::get<Chain>(e.node), e.pos, nullptr, nullptr);
    case 13: return eval_unary(std::get<Unary>(e.node), e.pos);
    case 14: return eval_binary(std::get<Binary>(e.node));
    case 15: return eval_if(std::get<If>(e.node));
    case 16: return eval_switch(std::get<Switch>(e.node), e.pos);
    case 17: return eval_while(std::get<While>(e.node));
    case 18: return eval_do(std::get<DoLoop>(e.node));
    case 19: return eval_for(std::get<For>(e.node), e.pos);
    case 20: return eval_block(std::get<BlockExpr>(e.node).block);
    case 21: return eval_closure(std::get<Closure>(e.node), e.pos);
    // A block used as an expression has the value of its last statement, and its variables are
    // gone once that value is taken.
    case 22: return eval_stmt(*std::get<Jump>(e.node).stmt);
    }
    return Value();
}

// Looks in the named module when there is a namespace; otherwise in the scope first and then among
// the script's functions, so a variable hides a function of the same name.
EvalResult<Value> Evaluator::eval_variable(const Variable& v, Position pos) {
    if (!v.ns.empty()) {
        if (v.ns.size() == 1 && v.ns[0] == "global") {
            // The constants of the global level, from inside a function.
            if (env_.globals)
                if (const Scope::Slot* slot = env_.globals->find(v.name); slot && slot->is_const) return slot->value.flat();
            // Functions of a module that has finished loading have no globals scope, so
            // `global::X` finds the exported constants here. In both places only constants answer:
            // a plain global variable is not visible this way.
            if (env_.module)
                if (auto it = env_.module->constants.find(v.name); it != env_.module->constants.end()) return it->second;
            return make_error(ErrorKind::VariableNotFound, fmt::format("variable 'global::{}' not found", v.name), pos);
        }
        const std::shared_ptr<const Module> m = TRY(resolve_namespace(v.ns, pos));
        if (auto it = m->constants.find(v.name); it != m->constants.end()) return it->second;
        return make_error(ErrorKind::VariableNotFound,
                          fmt::format("variable '{}::{}' not found: the module exports no such variable", fmt::join(v.ns, "::"), v.name), pos);
    }
    if (const Scope::Slot* slot = frame_.scope->find(v.name)) return slot->value.flat();
    // A script function's name stands for a pointer to it.
    if (env_.script->has_function(v.name)) return Value(fn_ptr_to(v.name));
    return make_error(ErrorKind::VariableNotFound, fmt::format("variable '{}' not found", v.name), pos);
}

EvalResult<Value> Evaluator::eval_interpolation(const Interpolation& n, Position pos) {
    // The literal pieces enclose the blocks, so there must be exactly one more text than blocks.
    // `a${x}b${y}c` has the texts a, b, c and the blocks x, y, and a string that begins with a
    // block starts with an empty text.
    std::string out = n.texts[0];
    for (size_t i = 0; i < n.blocks.size(); ++i) {
        const Value v = TRY(eval_block(n.blocks[i]));
        out += TRY(shown(v, false, pos));
        out += n.texts[i + 1];
        // Tested in each round, so an interpolation of many large values stops soon after it
        // passes the limit instead of when it is complete.
        TRY(check_size(Value::Type::String, out.size(), pos));
    }
    TRY(charge(out.size(), pos));
    return Value(std::move(out));
}

EvalResult<Value> Evaluator::eval_array(const ArrayLit& a, Position pos) {
    // The number of items is known from the source, so an oversized literal fails before any item
    // is evaluated and has an effect.
    TRY(check_size(Value::Type::Array, a.items.size(), pos));
    Array out;
    out.reserve(a.items.size());
    for (const Expr& item : a.items) out.push_back(TRY(eval_expr(item)).flat());
    return Value(std::move(out));
}

EvalResult<Value> Evaluator::eval_map(const MapLit& m, Position pos) {
    TRY(check_size(Value::Type::Map, m.entries.size(), pos));
    Map out;
    // A key written twice keeps its later value, though both expressions are evaluated in order.
    // The size check above counts entries as written, so duplicates count towards the limit.
    for (const MapEntry& entry : m.entries) out[entry.key] = TRY(eval_expr(entry.value)).flat();
    return Value(std::move(out));
}

EvalResult<Value> Evaluator::eval_unary(const Unary& u, Position pos) {
    const Value v = TRY(eval_expr(*u.operand));
    switch (u.op) {
    case UnaryOp::Neg:
        if (v.is_int()) {
            // The lowest 64-bit integer has no positive counterpart, and negating it would be
            // undefined behaviour in C++.
            if (v.as_int() == std::numeric_limits<int64_t>::min()) return arithmetic(fmt::format("integer overflow: -({})", v.as_int()), pos);
            return Value(-v.as_int());
        }
        if (v.type() == Value::Type::Float) return Value(-v.as_float());
        return mismatch("a number to negate", v, pos);
    case UnaryOp::Plus:
        if (numeric(v)) return v;
        return mismatch("a number", v, pos);
    case UnaryOp::Not:
        if (v.type() == Value::Type::Bool) return Value(!v.as_bool());
        return mismatch("a boolean", v, pos);
    }
    return v;
}

// Operators of one level are stored as a first operand and a list of steps, which this loop folds
// from the left: 10 - 3 - 2 gives 7 and then 5. A long sum therefore costs iterations, not native
// stack.
EvalResult<Value> Evaluator::eval_binary(const Binary& b) {
    Value acc = TRY(eval_expr(*b.first)).flat();
    for (const BinaryStep& step : b.rest) {
        switch (step.op) {
        case BinaryOp::And:
        case BinaryOp::Or: {
            if (acc.type() != Value::Type::Bool) return mismatch(fmt::format("a boolean before '{}'", spelling(step.op)), acc, step.pos);
            const bool decided = step.op == BinaryOp::And ? !acc.as_bool() : acc.as_bool();
            // The right side is skipped, but the walk goes on with the same value. In `false &&
            // f() || true` f is not called, and the `||` step then sees false, evaluates its right
            // side and gives true.
            if (decided) continue;
            Value rhs = TRY(eval_expr(step.rhs));
            if (rhs.type() != Value::Type::Bool) return mismatch(fmt::format("a boolean after '{}'", spelling(step.op)), rhs, step.pos);
            acc = rhs.as_bool();
            continue;
        }
        case BinaryOp::Coalesce:
            if (!acc.is_unit()) continue;
            acc = TRY(eval_expr(step.rhs)).flat();
            continue;
        default: {
            const Value rhs = TRY(eval_expr(step.rhs));
            acc = TRY(binary(step.op, acc, rhs.get(), step.pos));
        }
        }
    }
    return acc;
}

// Decides `in`, with the container first, the reverse of how a script writes it. Pairs that make
// no sense, such as an integer in a string, fail as a missing function called `contains` rather
// than answer false.
EvalResult<Value> Evaluator::contains(const Value& haystack, const Value& needle, Position pos) {
    switch (haystack.type()) {
    case Value::Type::Array: {
        const Array& a = haystack.as_array();
        // Charged for the whole array before the search, so the cost does not depend on where the
        // needle is found.
        TRY(charge(a.size() * sizeof(Value), pos));
        for (const auto& e : a)
            if (e == needle) return Value(true);
        return Value(false);
    }
    case Value::Type::String:
        if (needle.is_string()) return Value(haystack.as_string().find(needle.as_string()) != std::string::npos);
        if (needle.type() == Value::Type::Char) return Value(haystack.as_string().find(to_display(needle)) != std::string::npos);
        break;
    case Value::Type::Map:
        // For a map `in` asks about keys, not values, and a character counts as the string made of
        // it.
        if (needle.is_string()) return Value(haystack.as_map().contains(needle.as_string()));
        if (needle.type() == Value::Type::Char) return Value(haystack.as_map().contains(to_display(needle)));
        break;
    case Value::Type::Range:
        if (needle.is_int()) {
            const Range& r = haystack.as_range();
            const int64_t x = needle.as_int();
            // Decided from the bounds, without walking the range: 5 is in 1..=5 and not in 1..5,
            // and an empty range such as 5..5 contains nothing.
            return Value(x >= r.start && (r.inclusive ? x <= r.end : x < r.end));
        }
        break;
    default: break;
    }
    return make_error(ErrorKind::FunctionNotFound,
                      fmt::format("function not found: contains ({}, {})", haystack.type_name(), needle.type_name()), pos);
}

// Applies one operator to two finished values. Comparisons, `in` and ranges are settled first;
// then come strings, arrays and maps, then two integers, then any mix with a float, then two
// booleans. The order matters: two integers would also pass the numeric test and lose their exact,
// checked arithmetic. What nothing accepts ends in no_operator.
EvalResult<Value> Evaluator::binary(BinaryOp op, const Value& a, const Value& b, Position pos) {
    using T = Value::Type;
    const T ta = a.type();
    const T tb = b.type();
    const auto spell = spelling(op);
    auto no_operator = [&]() -> ErrorBox {
        return make_error(ErrorKind::FunctionNotFound,
                          fmt::format("function not found: {} ({}, {})", spell, a.type_name(), b.type_name()), pos);
    };
    // A character meeting a string in a comparison is turned into a string first.
    const bool string_and_char = (ta == T::String && tb == T::Char) || (ta == T::Char && tb == T::String);
    // Compares bytes, so "a" sorts before "b" and "Z" before "a". Call it only when
    // string_and_char holds: it reads an operand that is not a character as a string.
    auto compare_as_strings = [&]() -> int {
        const std::string x = ta == T::Char ? to_display(a) : a.as_string();
        const std::string y = tb == T::Char ? to_display(b) : b.as_string();
        return x.compare(y);
    };
    // At least one side must really be a float. Two integers stay out and are compared exactly.
    const bool with_float = numeric(a) && numeric(b) && (ta == T::Float || tb == T::Float);
    switch (op) {
    case BinaryOp::Eq:
        if (with_float) return Value(float_compare(op, as_double(a), as_double(b)));
        if (string_and_char) return Value(compare_as_strings() == 0);
        return Value(a == b);
    case BinaryOp::Ne:
        if (with_float) return Value(float_compare(op, as_double(a), as_double(b)));
        if (string_and_char) return Value(compare_as_strings() != 0);
        return Value(!(a == b));
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: {
        int cmp = 0;
        // Reduces the ordered pairs to a sign that the switch below reads four ways. Pairs of
        // unlike types answer false to all four, so for `1` and `"a"` both < and >= are false.
        if (ta == T::Int && tb == T::Int) cmp = a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
        else if (with_float) return Value(float_compare(op, as_double(a), as_double(b)));
        else if (ta == T::String && tb == T::String) cmp = a.as_string().compare(b.as_string());
        else if (ta == T::Char && tb == T::Char) cmp = a.as_char() < b.as_char() ? -1 : a.as_char() > b.as_char() ? 1 : 0;
        else if (string_and_char) cmp = compare_as_strings();
        else return Value(false);  // values of different types are simply not ordered
        switch (op) {
        case BinaryOp::Lt: return Value(cmp < 0);
        case BinaryOp::Le: return Value(cmp <= 0);
        case BinaryOp::Gt: return Value(cmp > 0);
        default: return Value(cmp >= 0);
        }
    }
    case BinaryOp::In: return contains(b, a, pos);
    case BinaryOp::NotIn: {
        // The negation is applied to the answer only, so a pair that `in` refuses is refused by
        // `!in` as well.
        const Value r = TRY(contains(b, a, pos));
        return Value(!r.as_bool());
    }
    case BinaryOp::Range:
    case BinaryOp::RangeInclusive:
        if (ta == T::Int && tb == T::Int) return Value(Range{a.as_int(), b.as_int(), op == BinaryOp::RangeInclusive});
        return no_operator();
    default: break;
    }

    if (op == BinaryOp::Add) {
        // One string is enough to make this a concatenation, so 1 + "a" is "1a". Two characters
        // also join, into a two-character string, but a string with an array or a map is refused.
        if (ta == T::String || tb == T::String || (ta == T::Char && tb == T::Char)) {
            if (ta == T::Array || tb == T::Array || ta == T::Map || tb == T::Map) return no_operator();
            // The operands are measured before anything is copied.
            const std::string x = ta == T::String ? std::string() : TRY(shown(a, false, pos));
            const std::string y = tb == T::String ? std::string() : TRY(shown(b, false, pos));
            const std::string& xs = ta == T::String ? a.as_string() : x;
            const std::string& ys = tb == T::String ? b.as_string() : y;
            TRY(check_size(T::String, xs.size() + ys.size(), pos));
            TRY(charge(xs.size() + ys.size(), pos));
            std::string out;
            out.reserve(xs.size() + ys.size());
            out += xs;
            out += ys;
            return Value(std::move(out));
        }
        if (ta == T::Array && tb == T::Array) {
            TRY(check_size(T::Array, a.as_array().size() + b.as_array().size(), pos));
            TRY(charge((a.as_array().size() + b.as_array().size()) * sizeof(Value), pos));
            // Copies the left array and appends the right, so neither operand changes; size and
            // cost were settled from the two lengths beforehand.
            Array out = a.as_array();
            out.insert(out.end(), b.as_array().begin(), b.as_array().end());
            return Value(std::move(out));
        }
        if (ta == T::Map && tb == T::Map) {
            Map out = a.as_map();
            // On a shared key the right map wins. How many entries result is known only after
            // duplicates have merged, so the size is checked on the merged map: two maps of three
            // entries with one key in common give five.
            for (const auto& [k, v] : b.as_map()) out[k] = v;
            TRY(check_size(T::Map, out.size(), pos));
            TRY(charge(out.size() * sizeof(Value), pos));
            return Value(std::move(out));
        }
    }

    if (op == BinaryOp::Sub && ta == T::String && (tb == T::String || tb == T::Char)) {
        // Removes every occurrence of the right operand.
        const std::string cut = tb == T::String ? b.as_string() : TRY(shown(b, false, pos));
        const std::string& s = a.as_string();
        TRY(charge(s.size(), pos));
        // An empty pattern is found at every position without moving `from` forward, so the loop
        // below would not end.
        if (cut.empty()) return a;
        std::string out;
        for (size_t from = 0;;) {
            // Each round copies the text before a match and jumps past it. "abcabc" - "bc" copies
            // "a", resumes at 3, copies "a", resumes at 6 and ends with "aa". Matches do not
            // overlap: "aaa" - "aa" leaves "a".
            const size_t at = s.find(cut, from);
            out.append(s, from, at == std::string::npos ? std::string::npos : at - from);
            if (at == std::string::npos) break;
            from = at + cut.size();
        }
        return Value(std::move(out));
    }
    if (ta == T::Int && tb == T::Int) {
        // Integer arithmetic either gives the exact result or fails; it does not wrap. The
        // overflow built-ins still store a wrapped value in r, which is why r is returned only
        // after their answer is no.
        const int64_t x = a.as_int(), y = b.as_int();
        int64_t r = 0;
        switch (op) {
        case BinaryOp::Add:
            if (__builtin_add_overflow(x, y, &r)) return arithmetic(fmt::format("integer overflow: {} + {}", x, y), pos);
            return Value(r);
        case BinaryOp::Sub:
            if (__builtin_sub_overflow(x, y, &r)) return arithmetic(fmt::format("integer overflow: {} - {}", x, y), pos);
            return Value(r);
        case BinaryOp::Mul:
            if (__builtin_mul_overflow(x, y, &r)) return arithmetic(fmt::format("integer overflow: {} * {}", x, y), pos);
            return Value(r);
        case BinaryOp::Div:
            if (y == 0) return arithmetic(fmt::format("division by zero: {} / {}", x, y), pos);
            // The one quotient that does not fit: negating the lowest integer. Other divisions
            // truncate towards zero, so -7 / 2 is -3.
            if (x == std::numeric_limits<int64_t>::min() && y == -1) return arithmetic(fmt::format("integer overflow: {} / {}", x, y), pos);
            return Value(x / y);
        case BinaryOp::Mod:
            if (y == 0) return arithmetic(fmt::format("division by zero: {} % {}", x, y), pos);
            // The remainder by -1 is 0 for any integer, and answering here avoids dividing the
            // lowest integer by -1, which is undefined in C++ for % as for /. Otherwise the result
            // takes the sign of x: -7 % 3 is -1.
            if (y == -1) return Value(int64_t(0));
            return Value(x % y);
        case BinaryOp::Pow: return Value(TRY(checked_pow(x, y, pos)));
        case BinaryOp::Shl:
        case BinaryOp::Shr: {
            // A negative number of bits shifts the other way.
            const char* sign = op == BinaryOp::Shl ? "<<" : ">>";
            // Bounding y on both sides also keeps the negation two lines down within range, and a
            // C++ shift by 64 or more would be undefined.
            if (y <= -64 || y >= 64) return arithmetic(fmt::format("shift out of range: {} {} {}", x, sign, y), pos);
            // Left when the operator and the sign of y agree. 8 << -2 has Shl with a negative
            // count, so it shifts right by 2 and gives 2; 8 >> -2 shifts left and gives 32.
            const bool left = (op == BinaryOp::Shl) == (y >= 0);
            const int bits = int(y < 0 ? -y : y);
            // A left shift goes through uint64_t, so bits pushed out at the top are dropped
            // without signed overflow. A right shift keeps the sign: -8 >> 1 is -4.
            return Value(left ? int64_t(uint64_t(x) << bits) : x >> bits);
        }
        case BinaryOp::BitAnd: return Value(x & y);
        case BinaryOp::BitOr: return Value(x | y);
        case BinaryOp::Xor: return Value(x ^ y);
        default: break;
        }
    }
    // At least one side is a float by now, or the operator had no integer form. Results follow
    // floating-point rules, so 1.0 / 0 is infinity and not an error, and 2.0 ** -1 is 0.5 where
    // the integer form refuses a negative exponent.
    if (numeric(a) && numeric(b)) {
        const double x = as_double(a), y = as_double(b);
        switch (op) {
        case BinaryOp::Add: return Value(x + y);
        case BinaryOp::Sub: return Value(x - y);
        case BinaryOp::Mul: return Value(x * y);
        case BinaryOp::Div: return Value(x / y);
        case BinaryOp::Mod: return Value(std::fmod(x, y));
        case BinaryOp::Pow: return Value(std::pow(x, y));
        default: break;
        }
    }
    if (ta == T::Bool && tb == T::Bool) {
        // Unlike && and ||, these operators get both sides already evaluated, so the right side's
        // effects happen whatever the left side is.
        switch (op) {
        case BinaryOp::BitAnd: return Value(a.as_bool() && b.as_bool());
        case BinaryOp::BitOr: return Value(a.as_bool() || b.as_bool());
        case BinaryOp::Xor: return Value(a.as_bool() != b.as_bool());
        default: break;
        }
    }
    return no_operator();
}

// Values are not converted to truth values: a 0 or an empty string used as a condition is a type
// mismatch at the condition's position.
EvalResult<bool> Evaluator::eval_condition(const Expr& e) {
    const Value v = TRY(eval_expr(e));
    if (v.type() != Value::Type::Bool) return mismatch("a boolean condition", v, e.pos);
    return v.as_bool();
}

// Conditions are tried in order and later ones are not evaluated once one holds. Without a match
// and without an else the value is unit.
EvalResult<Value> Evaluator::eval_if(const If& n) {
    for (const IfBranch& b : n.branches)
        if (TRY(eval_condition(b.cond))) return eval_block(b.body);
    if (n.otherwise) return eval_block(*n.otherwise);
    return Value();
}

EvalResult<Value> Evaluator::eval_switch(const Switch& n, Position pos) {
    // Evaluated once, however many cases are tried against it.
    const Value subject = TRY(eval_expr(*n.subject)).flat();
    (void)pos;
    for (const SwitchCase& c : n.cases) {
        bool matched = false;
        for (const CasePattern& p : c.patterns) {
            if (p.value) {
                const Value v = TRY(eval_expr(*p.value));
                // Uses the operator's own ==, so the rules for mixed types apply here too: the
                // subject 1.0 matches the case 1, and a character matches a string of that one
                // character.
                const Value eq = TRY(binary(BinaryOp::Eq, subject, v, p.pos));
                matched = eq.as_bool();
            } else if (subject.is_int()) {
                const int64_t x = subject.as_int();
                // Reached for a range pattern, which tests integers alone; a float subject does
                // not match one, even when it lies between the bounds. For 1..5 the subject 5
                // fails, for 1..=5 it matches.
                matched = x >= p.low && (p.inclusive ? x <= p.high : x < p.high);
            }
            if (matched) break;
        }
        // The extra condition runs only after a pattern has matched. When it is false the search
        // goes on with the next case, so several cases may carry the same pattern under different
        // conditions.
        if (matched && c.condition) matched = TRY(eval_condition(*c.condition));
        if (matched) return eval_stmt(*c.body);
    }
    if (n.default_body) return eval_stmt(*n.default_body);
    return Value();
}

// Runs one round and answers whether the loop goes on. `continue` and a normal end both say yes;
// `break` says no and leaves its value in `result`. Other errors, `return` among them, pass to the
// caller. Since the body is a block, its variables are gone before the next round.
EvalResult<bool> Evaluator::loop_body(const Block& body, Value& result) {
    auto r = eval_block(body);
    if (r) return true;
    if (r.error()->kind == ErrorKind::Continue) return true;
    if (r.error()->kind == ErrorKind::Break) {
        result = std::move(r.error()->value);
        return false;
    }
    return std::move(r.error());
}

EvalResult<Value> Evaluator::eval_while(const While& n) {
    Value result;
    while (true) {
        // A loop ended by its condition has the unit value, because `result` is written only by a
        // `break`.
        if (n.cond && !TRY(eval_condition(*n.cond))) break;
        // A `loop` with an empty body evaluates nothing, so without this charge it would run
        // forever without meeting a limit or an interrupt. With a condition, eval_expr does the
        // counting.
        if (!n.cond) TRY(tick({}));
        if (!TRY(loop_body(n.body, result))) break;
    }
    return result;
}

EvalResult<Value> Evaluator::eval_do(const DoLoop& n) {
    Value result;
    while (true) {
        if (!TRY(loop_body(n.body, result))) break;
        const bool c = TRY(eval_condition(*n.cond));
        // One test serves both forms: `until` is true for `do … until c`, which stops when c is
        // true, and false for `do … while c`, which stops when c is false. A `continue` in the
        // body still comes here, so the condition is evaluated after it.
        if (c == n.until) break;
    }
    return result;
}

EvalResult<Value> Evaluator::eval_for(const For& n, Position pos) {
    // Evaluated before the loop variable exists, so `for x in x` walks the outer x, and held in
    // `it` for the length of the loop.
    const Value it = TRY(eval_expr(*n.iterable)).flat();
    Scope& scope = *frame_.scope;
    const size_t mark = scope.size();
    scope.push(n.var, Value());
    if (!n.counter.empty()) scope.push(n.counter, Value());
    Value result;
    int64_t counter = 0;
    // One round for any kind of iterable. The tick makes a round cost an operation even when the
    // body is empty. `mark` is the slot of the loop variable and `mark + 1` that of the counter,
    // which relies on the order of the two pushes above.
    auto step = [&](Value v) -> EvalResult<bool> {
        TRY(tick(pos));
        // The slots are found again each time: the body may have captured them.
        frame_.scope->at(mark).value.get_mut() = std::move(v);
        if (!n.counter.empty()) frame_.scope->at(mark + 1).value.get_mut() = Value(counter);
        ++counter;
        return loop_body(n.body, result);
    };
    EvalResult<Value> out = Value();
    // A lambda so that TRY inside it returns to this function and not past it: the rewind below
    // has to take the loop's slots away however the loop ended.
    auto run = [&]() -> EvalResult<void> {
        switch (it.type()) {
        case Value::Type::Range: {
            const Range r = it.as_range();
            for (int64_t i = r.start; r.inclusive ? i <= r.end : i < r.end; ++i) {
                if (!TRY(step(Value(i)))) break;
                // An inclusive range may end at the largest integer, where `i <= r.end` holds for
                // every i and the increment would overflow.
                if (i == std::numeric_limits<int64_t>::max()) break;
            }
            return {};
        }
        case Value::Type::Array: {
            const Array& a = it.as_array();
            for (const Value& v : a)
                if (!TRY(step(v))) break;
            return {};
        }
        case Value::Type::String: {
            for (const char32_t c : utf8_chars(it.as_string()))
                if (!TRY(step(Value(c)))) break;
            return {};
        }
        default: return mismatch("an array, a range or a string to loop over", it, n.iterable->pos);
        }
    };
    auto r = run();
    frame_.scope->rewind(mark);
    if (!r) return std::move(r.error());
    return result;
}

// Makes the pointer for a closure and ties the variables it uses to it. The name comes from the
// position, as in anonymous@3:14, and `def` carries the body, so calling it needs no lookup by
// name.
EvalResult<Value> Evaluator::eval_closure(const Closure& c, Position pos) {
    FnPtr fp;
    fp.name = fmt::format("anonymous@{}:{}", pos.line, pos.column);
    fp.def = c.fn;
    fp.module = env_.module;
    for (const std::string& name : c.captures) {
        Scope::Slot* slot = frame_.scope->find(name);
        // A name that is no variable here is left out; when the body uses it, it is looked up then
        // like any other name.
        if (!slot) continue;
        if (!slot->value.is_shared()) {
            // The first capture moves the variable into a shared cell and leaves the cell in the
            // slot. Scope and closure then hold the same cell, so an assignment on either side
            // shows on the other; a second closure finds it shared already and joins it.
            slot->value = Value::make_shared(std::move(slot->value));
            engine_.track_cell(slot->value);
        }
        fp.captures.emplace_back(name, slot->value);
    }
    return Value(std::move(fp));
}

// ---- calls ---------------------------------------------------------------------

ErrorBox Evaluator::not_found(std::string_view name, std::span<const Value> args, Position pos) const {
    // Lists types rather than values, since the types are what decided the lookup: "function not
    // found: f (i64, string)".
    std::string types;
    for (const auto& a : args) {
        if (!types.empty()) types += ", ";
        types += a.type_name();
    }
    return make_error(ErrorKind::FunctionNotFound, fmt::format("function not found: {} ({})", name, types), pos);
}

// Returns the first definition in script order that fits the name, the parameter count and, for a
// typed method, the type of `this`. The pointer belongs to the current script, so it is good only
// while that script is kept alive.
const FnDef* Evaluator::find_script_fn(std::string_view name, size_t arity, const Value* this_value) const {
    for (const auto& f : env_.script->functions) {
        if (f->name != name || f->params.size() != arity) continue;
        // A method written for a type is invisible to a plain call, which passes null here, and to
        // objects of other types.
        if (!f->this_type.empty() && (!this_value || this_value->type_name() != f->this_type)) continue;
        return f.get();
    }
    return nullptr;
}

// Runs a script function in a scope that starts empty, so it cannot see its caller's variables. It
// does not touch env_: for a function of another module the caller must switch that first.
// Parameters beyond the arguments given would stay undefined, so callers match the count
// beforehand.
EvalResult<Value> Evaluator::call_script(const FnDef& def, std::vector<Value> args, Value* this_ptr, const FnPtr* closure,
                                         Position pos, std::string_view name) {
    TRY(check_depth(pos));
    Scope local;
    // The cells themselves are pushed, not copies, so changes the body makes reach the captured
    // variables. They go in before the parameters, which lets a parameter hide a capture of the
    // same name.
    if (closure)
        for (const auto& [n, cell] : closure->captures) local.push(n, cell);
    for (size_t i = 0; i < def.params.size() && i < args.size(); ++i) local.push(def.params[i], std::move(args[i]));
    // The frame is restored by hand after the body, so nothing between here and that point may
    // return early; the body's result is therefore kept in `r` instead of being unwrapped with
    // TRY.
    const Frame saved = frame_;
    frame_ = Frame{&local, this_ptr};
    ++depth_;
    auto r = eval_stmts(def.body.stmts);
    --depth_;
    frame_ = saved;
    if (r) return r;
    ErrorBox& e = r.error();
    if (e->kind == ErrorKind::Return) return std::move(e->value);
    // `exit` has to reach the top level, and limits stay recognisable by kind, so neither is
    // wrapped. A stray `break` or `continue` is wrapped like a failure, which stops it from acting
    // on a loop in the caller.
    if (e->kind == ErrorKind::Exit || e->is_limit()) return std::move(e);
    return in_function(name, pos, std::move(e));
}

// Picks the first overload whose count and types fit, so the order of registration settles ties.
// `found` tells a missing overload from an error returned by the function; when it is false the
// value returned means nothing.
EvalResult<Value> Evaluator::call_native(const std::vector<NativeFunction>& fns, std::span<Value* const> args, Position pos,
                                         bool& found) {
    for (const NativeFunction& f : fns) {
        if (f.params.size() != args.size()) continue;
        bool ok = true;
        for (size_t i = 0; i < args.size() && ok; ++i) ok = f.params[i].accepts(*args[i]);
        if (!ok) continue;
        found = true;
        // Arguments go as pointers to the caller's values, which is how a native method changes
        // the object it is called on.
        NativeCall call(*this, pos);
        return f.fn(call, args);
    }
    found = false;
    return Value();
}

// The script's own functions come before the engine's, so a script can replace a native one with
// the same name and count. `args` is moved from only when a script function is called; otherwise
// it is intact for the error message.
EvalResult<Value> Evaluator::call_function(std::string_view name, std::vector<Value>& args, Position pos) {
    if (const FnDef* def = find_script_fn(name, args.size(), nullptr)) return call_script(*def, std::move(args), nullptr, nullptr, pos, name);
    if (const auto* fns = engine_.natives(name)) {
        std::vector<Value*> ptrs;
        ptrs.reserve(args.size());
        for (auto& a : args) ptrs.push_back(&a);
        bool found = false;
        auto r = call_native(*fns, ptrs, pos, found);
        if (found) return r;
    }
    return not_found(name, args, pos);
}

EvalResult<Value> Evaluator::call_fn_ptr(const FnPtr& fp, std::vector<Value> args, Value* this_ptr, Position pos) {
    // The pointer's names mean what they meant where it was made.
    EnvSwitch env(*this, env_of(fp.module));
    // Arguments bound by `curry` come first: a pointer holding 1 and called with 2 runs f(1, 2).
    std::vector<Value> all = fp.curried;
    for (auto& a : args) all.push_back(std::move(a));
    if (fp.def) {
        // A closure has exactly one definition, so the count is compared here; there are no
        // overloads to fall back on.
        if (fp.def->params.size() != all.size()) {
            std::vector<Value> shown = all;
            return not_found(fp.name, shown, pos);
        }
        return call_script(*fp.def, std::move(all), this_ptr, &fp, pos, fp.name);
    }
    // With `this` bound, methods typed for the object are tried first. If there is none, the
    // lookup goes on as for a plain function, and `this` is then unbound inside it.
    if (this_ptr) {
        if (const FnDef* def = find_script_fn(fp.name, all.size(), this_ptr))
            return call_script(*def, std::move(all), this_ptr, nullptr, pos, fp.name);
    }
    return call_function(fp.name, all, pos);
}

// Answers whether a call with `argc` arguments would find something, without making it. It follows
// the lookup of call_fn_ptr: curried arguments count, and a typed method counts only when `this`
// has its type. For natives just the number of parameters is compared, so a type mismatch can
// still appear in the call.
bool Evaluator::takes(const FnPtr& fp, size_t argc, const Value* this_value) const {
    const size_t total = fp.curried.size() + argc;
    if (fp.def) return fp.def->params.size() == total;
    Env env = env_of(fp.module);
    const Script* script = env.script;
    for (const auto& f : script->functions) {
        if (f->name != fp.name || f->params.size() != total) continue;
        if (f->this_type.empty() || (this_value && this_value->type_name() == f->this_type)) return true;
    }
    if (const auto* fns = engine_.natives(fp.name))
        for (const auto& f : *fns)
            if (f.params.size() == total) return true;
    return false;
}

EvalResult<Value> Evaluator::call_flexible(const Value& fn, Value* this_value, std::vector<Value> args, Position pos) {
    Value keep = fn.flat();  // the pointer stays alive while it runs
    // A bare name stands for the function it means in the code now running.
    if (keep.is_string()) keep = Value(fn_ptr_to(keep.as_string()));
    if (keep.type() != Value::Type::FnPtr) return mismatch("a function pointer or a function name", keep, pos);
    const FnPtr& fp = keep.as_fn();
    // Offers as many arguments as the function will take, dropping from the end. If a callback is
    // given an element and its index, a function of one parameter gets the element alone and one
    // of two parameters gets both.
    size_t n = args.size();
    while (n > 0 && !takes(fp, n, this_value)) --n;
    // Taking none of them, it may still use `this`; a function that takes no count
    // at all is called with them all, and the error names what it was given.
    if (n == 0 && !takes(fp, 0, this_value)) n = args.size();
    args.resize(n);
    return call_fn_ptr(fp, std::move(args), this_value, pos);
}

// The strict counterpart of call_flexible: the arguments are passed as they are, a name in a
// string is not accepted, and `this` is unbound.
EvalResult<Value> Evaluator::call_value(const Value& fn, std::vector<Value> args, Position pos) {
    if (fn.type() != Value::Type::FnPtr) return mismatch("a function pointer", fn, pos);
    const Value keep = fn.flat();  // the pointer stays alive while it runs
    return call_fn_ptr(keep.as_fn(), std::move(args), nullptr, pos);
}

// Takes the calls that need the argument's expression, or must stop before arguments are
// evaluated. `handled` is set at the start, so that an error from one of these is returned as the
// call's own result; only a name that matches nothing clears it. These names win over script
// functions with the same count.
EvalResult<Value> Evaluator::call_builtin(const Call& c, Position pos, bool& handled) {
    handled = true;
    const std::string& n = c.name;
    const size_t argc = c.args.size();
    if (n == "exit" && argc <= 1) {
        // An error kind that the calls on the way up let through, so it ends the run from any
        // depth. The optional argument becomes the value of the run.
        auto e = make_error(ErrorKind::Exit, "exit", pos);
        if (argc == 1) e->value = TRY(eval_expr(c.args[0])).flat();
        return e;
    }
    if (n == "is_def_var" && argc == 1) {
        const Value v = TRY(eval_expr(c.args[0]));
        if (!v.is_string()) return mismatch("a variable name", v, c.args[0].pos);
        return Value(frame_.scope->find(v.as_string()) != nullptr);
    }
    if (n == "is_shared" && argc == 1) {
        // Reads the slot itself, because evaluating a variable gives its plain value and loses
        // whether a cell held it. Any other expression is evaluated for its effects and is not
        // shared.
        if (const auto* var = std::get_if<Variable>(&c.args[0].node))
            if (const Scope::Slot* slot = frame_.scope->find(var->name)) return Value(slot->value.is_shared());
        TRY(eval_expr(c.args[0]));
        return Value(false);
    }
    // Left out on purpose: `eval` would let a script run text it was handed, and
    // blobs and timestamps have no use in a debugger's scripts.
    if (n == "eval") return eval_not_supported(pos);
    if ((n == "blob" && argc <= 2) || (n == "timestamp" && argc == 0))
        return make_error(ErrorKind::NotSupported, fmt::format("{}s are not supported by this engine", n), pos);
    handled = false;
    return Value();
}

EvalResult<Value> Evaluator::eval_call(const Call& c, Position pos) {
    if (!c.ns.empty()) {
        // `m` keeps the module alive for the whole call. Only the functions the module makes
        // public are found this way, and natives are not tried.
        const std::shared_ptr<const Module> m = TRY(resolve_namespace(c.ns, pos));
        std::vector<Value> args;
        args.reserve(c.args.size());
        for (const Expr& a : c.args) args.push_back(TRY(eval_expr(a)).flat());
        const FnDef* def = m->public_function(c.name, args.size());
        const std::string qualified = fmt::format("{}::{}", fmt::join(c.ns, "::"), c.name);
        if (!def) return not_found(qualified, args, pos);
        // The switch comes after the arguments, which belong to the caller and must be looked up
        // among its names.
        EnvSwitch env(*this, env_of(m));
        return call_script(*def, std::move(args), nullptr, nullptr, pos, qualified);
    }
    bool handled = false;
    auto b = call_builtin(c, pos, handled);
    if (handled) return b;

    // Arguments are evaluated left to right and flattened, so a function gets plain values and
    // cannot change the caller's variable through a parameter.
    std::vector<Value> args;
    args.reserve(c.args.size());
    for (const Expr& a : c.args) args.push_back(TRY(eval_expr(a)).flat());

    if (c.caller_scope) {
        // `f!(…)`: the function runs in the caller's scope, seeing and changing its
        // variables; what it declares goes when it returns.
        const FnDef* def = find_script_fn(c.name, args.size(), nullptr);
        if (!def) return not_found(c.name, args, pos);
        TRY(check_depth(pos));
        Scope& scope = *frame_.scope;
        const size_t mark = scope.size();
        // The parameters go on top of the caller's own variables and hide those of the same name
        // for the duration of the call. frame_ stays as it is, so `this` is the caller's too.
        for (size_t i = 0; i < def->params.size(); ++i) scope.push(def->params[i], std::move(args[i]));
        ++depth_;
        auto r = eval_stmts(def->body.stmts);
        --depth_;
        frame_.scope->rewind(mark);
        // Only `return` is taken here. Other errors go up without being wrapped, so they do not
        // name the function.
        if (!r && r.error()->kind == ErrorKind::Return) return std::move(r.error()->value);
        return r;
    }

    const std::string& n = c.name;
    if (n == "print" && args.size() == 1) {
        // The text is made even when the host has set no handler, so a script meets the same
        // limits with or without one.
        const std::string text = TRY(shown(args[0], false, pos));
        if (engine_.print_handler()) engine_.print_handler()(text);
        return Value();
    }
    if (n == "debug" && args.size() == 1) {
        const std::string text = TRY(shown(args[0], true, pos));
        if (engine_.debug_handler()) engine_.debug_handler()(text, source_name(), pos);
        return Value();
    }
    if (n == "type_of" && args.size() == 1) return Value(args[0].type_name());
    if (n == "Fn" && args.size() == 1) {
        if (!args[0].is_string()) return mismatch("a function name", args[0], c.args[0].pos);
        return Value(fn_ptr_to(args[0].as_string()));
    }
    // The sign is tested first, because -1 converted to size_t would be a huge count. Functions
    // are sought in the current script only; natives do not count.
    if (n == "is_def_fn" && args.size() == 2 && args[0].is_string() && args[1].is_int())
        return Value(args[1].as_int() >= 0 &&
                     find_script_fn(args[0].as_string(), size_t(args[1].as_int()), nullptr) != nullptr);
    if (n == "is_def_fn" && args.size() == 3 && args[0].is_string() && args[1].is_string() && args[2].is_int()) {
        // A typed method, `fn int.name(…)`: the type as the definition spells it.
        const std::string& type = args[0].as_string();
        // Definitions carry the engine's names for the two number types, so `int` and `float` are
        // translated and other names are compared as written.
        const std::string_view this_type = type == "int" ? "i64" : type == "float" ? "f64" : std::string_view(type);
        const int64_t arity = args[2].as_int();
        for (const auto& f : env_.script->functions)
            if (f->this_type == this_type && f->name == args[1].as_string() && int64_t(f->params.size()) == arity)
                return Value(true);
        return Value(false);
    }
    if (n == "call" && !args.empty() && args[0].type() == Value::Type::FnPtr) {
        // Moved out before the erase, both to keep the pointer alive during its call and to leave
        // `args` with just what the function receives.
        const Value fn = std::move(args[0]);
        args.erase(args.begin());
        return call_fn_ptr(fn.as_fn(), std::move(args), nullptr, pos);
    }
    if (n == "curry" && !args.empty() && args[0].type() == Value::Type::FnPtr) {
        // Works on a copy, so the original pointer keeps the arguments it had. Currying twice
        // appends: the later arguments follow the earlier ones.
        FnPtr fp = args[0].as_fn();
        for (size_t i = 1; i < args.size(); ++i) fp.curried.push_back(std::move(args[i]));
        return Value(std::move(fp));
    }
    return call_function(n, args, pos);
}

// Resolves `object.name(args)`. A function pointer's own methods come first, then the forms
// handled here, then script functions, then natives, and last a function pointer stored in a map.
// `object` is a reference to the real place when eval_chain has one, and that is how a method
// changes a variable.
EvalResult<Value> Evaluator::call_method(Value& object, const std::string& name, std::vector<Value>& args, Position pos) {
    if (object.type() == Value::Type::FnPtr) {
        if (name == "call") {
            // A copy keeps the pointer alive: the function it runs may assign to the very variable
            // that holds it.
            const Value fn = object.flat();
            return call_fn_ptr(fn.as_fn(), std::move(args), nullptr, pos);
        }
        if (name == "curry") {
            FnPtr fp = object.as_fn();
            for (auto& a : args) fp.curried.push_back(std::move(a));
            return Value(std::move(fp));
        }
    }
    // `x.call(fp, …)`: the pointed-to function runs with `this` bound to the object.
    if (name == "call" && !args.empty() && args[0].type() == Value::Type::FnPtr) {
        const Value fn = std::move(args[0]);
        args.erase(args.begin());
        return call_fn_ptr(fn.as_fn(), std::move(args), &object, pos);
    }
    if (name == "type_of" && args.empty()) return Value(object.type_name());
    if (name == "eval") return eval_not_supported(pos);
    // A script function called as a method: the object is `this`, and may change.
    if (const FnDef* def = find_script_fn(name, args.size(), &object))
        return call_script(*def, std::move(args), &object, nullptr, pos, name);
    if (const auto* fns = engine_.natives(name)) {
        std::vector<Value*> ptrs;
        ptrs.reserve(args.size() + 1);
        // For a native the object is simply the first argument, so `x.f(y)` and `f(x, y)` reach
        // the same overloads.
        ptrs.push_back(&object);
        for (auto& a : args) ptrs.push_back(&a);
        bool found = false;
        auto r = call_native(*fns, ptrs, pos, found);
        if (found) return r;
    }
    // A map holding a function pointer under that name: an object's method.
    if (object.is_map()) {
        auto it = object.as_map().find(name);
        if (it != object.as_map().end() && it->second.type() == Value::Type::FnPtr) {
            // Copied out of the map because the function gets the map as `this` and may replace or
            // remove the entry it was called from.
            const Value fn = it->second;
            return call_fn_ptr(fn.as_fn(), std::move(args), &object, pos);
        }
    }
    // The object is listed first, as natives count it: `5.foo(1)` reports "foo (i64, i64)".
    std::vector<Value> shown;
    shown.push_back(object.flat());
    for (auto& a : args) shown.push_back(a);
    return not_found(name, shown, pos);
}

// ---- property and index chains ----------------------------------------------------

// Walks `base.step.step…` one link at a time (a long chain costs no C++ depth).
// While the walk stays inside a variable's own storage it holds a pointer into it,
// so a method call changes the variable and an assignment lands in place; a getter,
// a method result or a character of a string is a value of its own, kept in
// `temps` so that the pointers into it stay valid.
EvalResult<Value> Evaluator::eval_chain(const Chain& c, Position pos, const AssignOp* op, Value* rhs) {
    const bool assigning = op != nullptr;
    bool has_method = false;
    // A method anywhere in the chain asks for real places on the way to it, since it may change
    // what it is called on. A chain that only reads can follow pointers without preparing anything
    // for writing.
    for (const auto& s : c.steps) has_method |= s.kind == ChainStep::Kind::Method;
    const bool by_ref = assigning || has_method;

    // Indexes and arguments first, left to right, before any pointer into a
    // variable is taken: evaluating them may add variables to the scope.
    std::vector<Value> indexes(c.steps.size());
    std::vector<std::vector<Value>> arguments(c.steps.size());
    // A deque, because adding at its end leaves the addresses of the elements already there
    // unchanged, and `cur` often points to one of them or into it.
    std::deque<Value> temps;
    Value* cur = nullptr;
    bool in_place = false;
    ErrorKind why_not = ErrorKind::MismatchType;  // why an assignment cannot land

    const Expr& base = *c.base;
    const Variable* var = std::get_if<Variable>(&base.node);
    if (by_ref && var && var->ns.empty()) {
        // resolved after the arguments below
    } else if (by_ref && std::holds_alternative<This>(base.node)) {
        // likewise
    } else {
        // A base that is not a plain variable or `this` is a computed value; a chain that only
        // reads also takes this path. in_place stays false, so a method works on the temporary and
        // an assignment is refused.
        temps.push_back(TRY(eval_expr(base)).flat());
        cur = &temps.back();
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const ChainStep& s = c.steps[i];
        if (s.kind == ChainStep::Kind::Index) indexes[i] = TRY(eval_expr(*s.index)).flat();
        else if (s.kind == ChainStep::Kind::Method)
            for (const Expr& a : s.args) arguments[i].push_back(TRY(eval_expr(a)).flat());
    }
    if (!cur) {
        if (var) {
            Scope::Slot* slot = frame_.scope->find(var->name);
            if (!slot) {
                // No such variable, but the name may still be a script function, which
                // eval_variable turns into a pointer; otherwise it gives the error.
                temps.push_back(TRY(eval_variable(*var, base.pos)));
                cur = &temps.back();
            } else if (slot->is_const) {
                // A constant is worked on as a copy: a method may run on it and change the copy,
                // while the constant keeps its value. why_not is remembered so that an assignment
                // names the real reason.
                temps.push_back(slot->value.flat());
                cur = &temps.back();
                why_not = ErrorKind::ConstantAssignment;
            } else {
                cur = &slot->value.get_mut();
                in_place = true;
            }
        } else {
            if (!frame_.this_ptr) return make_error(ErrorKind::UnboundThis, "'this' is not bound here", base.pos);
            cur = frame_.this_ptr;
            in_place = true;
        }
    }

    // The place steps [0, upto) lead to, found again from the chain's root after a
    // call that may have changed the containers on the way; null once it is gone.
    auto find_again = [&](size_t upto) -> Value* {
        Value* p = nullptr;
        if (var) {
            Scope::Slot* slot = frame_.scope->find(var->name);
            // A variable that is gone gives null, and so does a constant, whose contents must not
            // be written to.
            if (!slot || slot->is_const) return nullptr;
            p = &slot->value.get_mut();
        } else {
            p = frame_.this_ptr;
        }
        for (size_t k = 0; k < upto && p; ++k) {
            const ChainStep& st = c.steps[k];
            // An index reuses the value computed before the walk, so its expression and its
            // effects do not happen a second time.
            const Value& key = st.kind == ChainStep::Kind::Property ? Value(st.name) : indexes[k];
            if (p->is_map() && (key.is_string() || key.type() == Value::Type::Char)) {
                Map& m = p->map_mut();
                auto it = m.find(key.is_string() ? key.as_string() : to_display(key));
                p = it == m.end() ? nullptr : &it->second;
            } else if (p->is_array() && key.is_int()) {
                const int64_t n = int64_t(p->as_array().size());
                // Negative positions count from the end as in the main walk, but against the
                // length the array has now: after the method has shortened the array, -1 can name
                // another element.
                const int64_t idx = key.as_int() < 0 ? key.as_int() + n : key.as_int();
                p = idx < 0 || idx >= n ? nullptr : &p->array_mut()[size_t(idx)];
            } else {
                p = nullptr;
            }
        }
        return p;
    };

    const size_t last = c.steps.size() - 1;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const ChainStep& s = c.steps[i];
        // Each link costs an operation, as the loop itself does not pass through eval_expr for it.
        TRY(tick(s.pos));
        const bool final_assign = assigning && i == last;
        // With `?.` or `?[` a unit value ends the whole chain with unit. In an assignment that
        // means nothing is stored, though the right side has been evaluated by then.
        if (s.elvis && cur->is_unit()) return Value();
        // Leaves the variable's storage: the walk continues on a value of its own. The reason is
        // recorded only at the first departure, so the error for a failed assignment speaks of the
        // step that really broke the path, and a constant stays the reason for everything below
        // it.
        auto set_temp = [&](Value v, ErrorKind reason) {
            temps.push_back(std::move(v));
            cur = &temps.back();
            if (in_place) why_not = reason;
            in_place = false;
        };
        switch (s.kind) {
        case ChainStep::Kind::Method: {
            // The root of the chain, or a temporary, is handed over directly: neither lies inside
            // a container that the method's code could resize.
            if (!in_place || i == 0) {
                Value r = TRY(call_method(*cur, s.name, arguments[i], s.pos));
                set_temp(std::move(r).flat(), ErrorKind::MismatchType);
                break;
            }
            // An element inside a container is taken out while its method runs: what
            // the method calls may grow or empty that container, which would leave a
            // pointer into it dangling. It goes back where the path leads afterwards,
            // if the path still leads anywhere.
            Value held = std::exchange(*cur, Value());
            auto r = call_method(held, s.name, arguments[i], s.pos);
            // Put back before the result is unwrapped, so a failing method does not lose the
            // element. While the method runs, its place in the container holds unit. If the method
            // removed that place, the held value is dropped.
            if (Value* back = find_again(i)) *back = std::move(held);
            set_temp(TRY(std::move(r)).flat(), ErrorKind::MismatchType);
            break;
        }
        case ChainStep::Kind::Property:
        case ChainStep::Kind::Index: {
            const bool is_prop = s.kind == ChainStep::Kind::Property;
            // A property is an index by its name, so `m.a` and `m["a"]` share the code for maps.
            const Value key = is_prop ? Value(s.name) : indexes[i];
            const Value::Type t = cur->type();
            if (t == Value::Type::Map) {
                const std::string k = key.is_string() ? key.as_string()
                                      : key.type() == Value::Type::Char ? to_display(key) : std::string();
                if (!key.is_string() && key.type() != Value::Type::Char)
                    return make_error(ErrorKind::IndexNotFound, fmt::format("a map cannot be indexed by {}", key.type_name()), s.pos);
                if (final_assign) {
                    // Leaves the switch, not the loop: the check after it turns why_not into the
                    // error. The other `if (!in_place) break;` lines below work the same way.
                    if (!in_place) break;
                    Map& m = cur->map_mut();
                    auto it = m.find(k);
                    if (it == m.end()) {
                        TRY(check_size(Value::Type::Map, m.size() + 1, s.pos));
                        Value fresh;
                        // A missing key starts as unit and the operator is applied to that before
                        // anything is inserted. Plain `=` just stores, whereas `m.n += 1` fails
                        // for want of an operator on unit and an integer, and the map gains no
                        // entry.
                        TRY(compound(fresh, *op, std::move(*rhs), pos));
                        cur->map_mut()[k] = std::move(fresh);
                    } else {
                        TRY(compound(it->second, *op, std::move(*rhs), pos));
                    }
                    return Value();
                }
                // A key that is absent reads as unit and not as an error, but that unit is a
                // temporary, so a deeper assignment such as `m.a.b = 1` does not create `a`.
                if (in_place && by_ref) {
                    Map& m = cur->map_mut();
                    auto it = m.find(k);
                    if (it != m.end()) cur = &it->second;
                    else set_temp(Value(), ErrorKind::PropertyNotFound);
                } else {
                    // Outside a variable's storage a method may still change what it
                    // is given, so it gets a copy, never the shared element.
                    const Map& m = cur->as_map();
                    // A chain that only reads gets a pointer into the container without a copy,
                    // hence the const_cast; nothing writes through it on this path.
                    auto it = m.find(k);
                    if (it == m.end()) set_temp(Value(), ErrorKind::PropertyNotFound);
                    else if (by_ref) set_temp(it->second, why_not);
                    else cur = const_cast<Value*>(&it->second);
                }
                break;
            }
            if (t == Value::Type::Custom) {
                const CustomValue& cv = cur->as_custom();
                // Custom values offer getters and an indexer but no setters, so an assignment that
                // ends on one is refused, with the error kind following the way it was addressed.
                if (final_assign) {
                    if (is_prop)
                        return make_error(ErrorKind::PropertyNotFound,
                                          fmt::format("property setter not found: '{}' of {}", s.name, cv.type->name), s.pos);
                    return make_error(ErrorKind::IndexNotFound,
                                      fmt::format("index setter not found: {} of {}", to_debug(key), cv.type->name), s.pos);
                }
                NativeCall call(*this, s.pos);
                if (is_prop) {
                    const auto* g = engine_.getter(cv.type->id, s.name);
                    if (!g)
                        return make_error(ErrorKind::PropertyNotFound,
                                          fmt::format("property not found: '{}' of {}", s.name, cv.type->name), s.pos);
                    // What a getter returns is a value of its own. Assigning below it would change
                    // only that copy, and the reason given here makes such an assignment report a
                    // missing setter.
                    set_temp(TRY((*g)(call, *cur)), ErrorKind::PropertyNotFound);
                } else {
                    const auto* g = engine_.indexer(cv.type->id);
                    if (!g)
                        return make_error(ErrorKind::IndexNotFound, fmt::format("{} cannot be indexed", cv.type->name), s.pos);
                    set_temp(TRY((*g)(call, *cur, key)), ErrorKind::IndexNotFound);
                }
                break;
            }
            if (is_prop) {
                // A property of any other value is a getter function of one argument.
                if (final_assign)
                    return make_error(ErrorKind::PropertyNotFound,
                                      fmt::format("property setter not found: '{}' of {}", s.name, cur->type_name()), s.pos);
                // Tested before the natives, so these two properties of a pointer cannot be
                // redefined by one.
                if (t == Value::Type::FnPtr && s.name == "name") {
                    set_temp(Value(cur->as_fn().name), ErrorKind::PropertyNotFound);
                    break;
                }
                if (t == Value::Type::FnPtr && s.name == "is_anonymous") {
                    set_temp(Value(cur->as_fn().is_anonymous()), ErrorKind::PropertyNotFound);
                    break;
                }
                const auto* fns = engine_.natives(s.name);
                bool found = false;
                if (fns) {
                    // `x.len` and `x.len()` thus reach the same native function when it takes one
                    // argument. A script function is not tried for a property.
                    Value* one[] = {cur};
                    auto r = call_native(*fns, one, s.pos, found);
                    if (found) {
                        set_temp(TRY(std::move(r)), ErrorKind::PropertyNotFound);
                        break;
                    }
                }
                return make_error(ErrorKind::PropertyNotFound,
                                  fmt::format("property not found: '{}' of {}", s.name, cur->type_name()), s.pos);
            }
            if (t == Value::Type::Array) {
                if (!key.is_int())
                    return make_error(ErrorKind::IndexNotFound, fmt::format("an array cannot be indexed by {}", key.type_name()), s.pos);
                const int64_t n = int64_t(cur->as_array().size());
                // For an array of three, -1 becomes 2 and -3 becomes 0, while -4 becomes -1 and is
                // refused. The message repeats the index as the script wrote it.
                const int64_t idx = key.as_int() < 0 ? key.as_int() + n : key.as_int();
                if (idx < 0 || idx >= n)
                    return make_error(ErrorKind::IndexOutOfBounds,
                                      fmt::format("array index {} out of bounds: the array has {} elements", key.as_int(), n), s.pos);
                if (final_assign) {
                    if (!in_place) break;
                    TRY(compound(cur->array_mut()[size_t(idx)], *op, std::move(*rhs), pos));
                    return Value();
                }
                // Three ways on: the real element when it may be changed in its variable, a copy
                // when a method or assignment follows outside a variable, and a plain pointer when
                // the chain only reads.
                if (in_place && by_ref) cur = &cur->array_mut()[size_t(idx)];
                else if (by_ref) set_temp(cur->as_array()[size_t(idx)], why_not);
                else cur = const_cast<Value*>(&cur->as_array()[size_t(idx)]);
                break;
            }
            if (t == Value::Type::String && key.type() == Value::Type::Range) {
                // A slice of characters; assigning replaces it with the new text.
                TRY(charge(cur->as_string().size(), s.pos));
                // Positions in a script count characters and not bytes, so the text is decoded
                // before it is cut. In "añb" the range 1..2 is "ñ", which takes two bytes in
                // UTF-8.
                const std::u32string chars = utf8_chars(cur->as_string());
                const auto [b, e] = library::span_of(key.as_range(), chars.size());
                Value piece = Value(utf8_text(std::u32string_view(chars).substr(b, e - b)));
                if (final_assign) {
                    if (!in_place) break;
                    // The operator works on the slice alone, so `s[0..1] += "x"` appends to that
                    // piece before it is set back. A replacement may differ in length: with
                    // "hello", `s[1..3] = "u"` gives "hulo".
                    TRY(compound(piece, *op, std::move(*rhs), pos));
                    if (!piece.is_string() && piece.type() != Value::Type::Char) return mismatch("a string for a slice", piece, s.pos);
                    const std::string with = TRY(shown(piece, false, s.pos));
                    std::string out = utf8_text(std::u32string_view(chars).substr(0, b)) + with + utf8_text(std::u32string_view(chars).substr(e));
                    TRY(check_size(Value::Type::String, out.size(), s.pos));
                    cur->string_mut() = std::move(out);
                    return Value();
                }
                set_temp(std::move(piece), ErrorKind::IndexNotFound);
                break;
            }
            if (t == Value::Type::Int && key.type() == Value::Type::Range) {
                // A bit-field, shifted down to bit 0.
                const auto span = library::bit_span(key.as_range());
                if (!span)
                    return make_error(ErrorKind::IndexOutOfBounds, fmt::format("bits {} out of bounds for an integer", to_display(key)), s.pos);
                // The field is taken out, changed and set back, so a compound operator sees only
                // its own bits as a number. The result must still be an integer before it is
                // written into the whole.
                Value field = Value(library::get_bits(cur->as_int(), *span));
                if (final_assign) {
                    if (!in_place) break;
                    TRY(compound(field, *op, std::move(*rhs), pos));
                    if (!field.is_int()) return mismatch("an integer for a bit-field", field, s.pos);
                    *cur = Value(library::set_bits(cur->as_int(), *span, field.as_int()));
                    return Value();
                }
                set_temp(std::move(field), ErrorKind::IndexNotFound);
                break;
            }
            if (t == Value::Type::String) {
                if (!key.is_int())
                    return make_error(ErrorKind::IndexNotFound, fmt::format("a string cannot be indexed by {}", key.type_name()), s.pos);
                // Decoded to characters for the same reason as a slice, which makes a single
                // lookup proportional to the length of the string.
                std::u32string chars = utf8_chars(cur->as_string());
                const int64_t n = int64_t(chars.size());
                const int64_t idx = key.as_int() < 0 ? key.as_int() + n : key.as_int();
                if (idx < 0 || idx >= n)
                    return make_error(ErrorKind::IndexOutOfBounds,
                                      fmt::format("string index {} out of bounds: the string has {} characters", key.as_int(), n), s.pos);
                if (final_assign) {
                    if (!in_place) break;
                    Value ch = Value(chars[size_t(idx)]);
                    // Worked on apart from the string and checked afterwards: the result must be
                    // one character, so `s[0] = "ab"` is refused and the string is unchanged.
                    TRY(compound(ch, *op, std::move(*rhs), pos));
                    if (ch.type() != Value::Type::Char) return mismatch("a character", ch, s.pos);
                    chars[size_t(idx)] = ch.as_char();
                    cur->string_mut() = utf8_text(chars);
                    return Value();
                }
                set_temp(Value(chars[size_t(idx)]), ErrorKind::IndexNotFound);
                break;
            }
            if (t == Value::Type::Int) {
                if (!key.is_int())
                    return make_error(ErrorKind::IndexNotFound, fmt::format("an integer cannot be indexed by {}", key.type_name()), s.pos);
                // Bit 0 is the lowest, and negative numbers count from the top: -1 is bit 63, the
                // sign bit, and -64 is bit 0.
                const int64_t bit = key.as_int() < 0 ? key.as_int() + 64 : key.as_int();
                if (bit < 0 || bit >= 64)
                    return make_error(ErrorKind::IndexOutOfBounds, fmt::format("bit {} out of bounds for an integer", key.as_int()), s.pos);
                const uint64_t mask = uint64_t(1) << bit;
                if (final_assign) {
                    if (!in_place) break;
                    Value b = Value((uint64_t(cur->as_int()) & mask) != 0);
                    TRY(compound(b, *op, std::move(*rhs), pos));
                    if (b.type() != Value::Type::Bool) return mismatch("a boolean for a bit", b, s.pos);
                    // Done on the unsigned form, where setting bit 63 is well defined. Setting bit
                    // 1 of 5 (101) gives 7, and clearing bit 0 of 5 gives 4.
                    const uint64_t x = b.as_bool() ? (uint64_t(cur->as_int()) | mask) : (uint64_t(cur->as_int()) & ~mask);
                    *cur = Value(int64_t(x));
                    return Value();
                }
                set_temp(Value((uint64_t(cur->as_int()) & mask) != 0), ErrorKind::IndexNotFound);
                break;
            }
            return make_error(ErrorKind::IndexNotFound, fmt::format("{} cannot be indexed", cur->type_name()), s.pos);
        }
        }
        // Reached when the last step found its target outside a variable's storage. Reporting is
        // left until here so that wrong key types and indexes out of bounds are named first.
        if (final_assign && !in_place) {
            if (why_not == ErrorKind::ConstantAssignment)
                return make_error(ErrorKind::ConstantAssignment, "cannot assign into a constant", s.pos);
            if (why_not == ErrorKind::PropertyNotFound)
                return make_error(ErrorKind::PropertyNotFound, "property setter not found: the value was computed by a getter", s.pos);
            return make_error(ErrorKind::MismatchType, "cannot assign into a computed value", s.pos);
        }
    }
    // The result is a plain value, since `cur` may point into a temporary that ends with this
    // function or into a variable that changes later.
    return cur->flat();
}

}  // namespace korvale::rhai

namespace korvale::rhai {

// ---- modules -------------------------------------------------------------------

std::shared_ptr<const Module> Evaluator::find_module(std::string_view name) const {
    // The nearest import wins: first the current scope, then the global level of the running code,
    // so a function can use what was imported at the top, and last the imports the current module
    // kept.
    if (auto m = frame_.scope->find_module(name)) return m;
    // Skipped at the top level, where both are the same scope and a second search would find
    // nothing new.
    if (env_.globals && env_.globals != frame_.scope)
        if (auto m = env_.globals->find_module(name)) return m;
    if (env_.module) return env_.module->submodule(name);
    return nullptr;
}

EvalResult<std::shared_ptr<const Module>> Evaluator::resolve_namespace(const std::vector<std::string>& ns, Position pos) const {
    std::shared_ptr<const Module> m = find_module(ns.front());
    if (!m) return make_error(ErrorKind::ModuleNotFound, fmt::format("module '{}' not found", ns.front()), pos);
    // Each further name is looked up inside the module found before it. When `a::b::c` fails at b,
    // the message names `a::b`, the shortest path that does not exist.
    for (size_t i = 1; i < ns.size(); ++i) {
        m = m->submodule(ns[i]);
        if (!m)
            return make_error(ErrorKind::ModuleNotFound,
                              fmt::format("module '{}' not found", fmt::join(ns.begin(), ns.begin() + ptrdiff_t(i) + 1, "::")), pos);
    }
    return m;
}

// An import is a statement that can run at any point, and its path is an expression evaluated
// then, so the name may be computed.
EvalResult<void> Evaluator::eval_import(const Import& im, Position pos) {
    const Value name = TRY(eval_expr(*im.path)).flat();
    if (!name.is_string()) return mismatch("a module name", name, im.path->pos);
    std::shared_ptr<const Module> m = TRY(load_module(name.as_string(), pos));
    // The alias lives in the scope like a variable, so an import inside a block ends with that
    // block. Without an alias the module is still run, for its effects alone.
    if (!im.alias.empty()) frame_.scope->push_module(im.alias, std::move(m));
    return {};
}

// Reads, parses and runs a module's file and collects what it offers. No result is kept for a
// later call, so each import that is reached runs the file again and gets a module of its own.
EvalResult<std::shared_ptr<const Module>> Evaluator::load_module(const std::string& name, Position pos) {
    namespace fs = std::filesystem;
    const uint32_t max_depth = engine_.limits().max_import_depth;
    // importing_ holds the files now being loaded, outermost first. This bounds a chain of
    // different files; the cycle test below cannot, because no file in such a chain repeats.
    if (importing_.size() >= max_depth)
        return make_error(ErrorKind::ModuleNotFound,
                          fmt::format("module '{}' cannot be loaded: imports are nested more than {} deep", name, max_depth), pos);
    // Resolved against the source of the code doing the import, so a module's own imports are
    // found from where that module is.
    const std::string path = module_file_path(name, env_.source, engine_.module_base());
    // A cycle is told by the file itself, however its name was spelt.
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    // Should the path not resolve, the plain path serves as the key; the read that follows then
    // reports what is wrong with the file.
    const std::string key = ec ? path : canonical.string();
    if (std::find(importing_.begin(), importing_.end(), key) != importing_.end())
        return make_error(ErrorKind::ModuleNotFound,
                          fmt::format("module '{}' cannot be loaded: it imports itself through a cycle ({})", name, path), pos);
    auto bytes = platform::read_bounded(path, kMaxModuleFileBytes);
    if (!bytes)
        return make_error(ErrorKind::ModuleNotFound, fmt::format("module '{}' cannot be loaded: {}", name, bytes.error().to_string()), pos);
    // Paid before parsing, so a script that imports in a loop uses up operations in step with the
    // size of the files it reads.
    TRY(charge(bytes->size(), pos));

    ParseOptions options;
    options.max_expr_depth = engine_.limits().max_expr_depth;
    options.max_function_expr_depth = engine_.limits().max_function_expr_depth;
    auto parsed = parse_script(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), options);
    if (!parsed) {
        // The parser's error keeps its position inside the module, and the wrapper adds the
        // position of the import. Since the root is a parse error, a catch around the import does
        // not take it.
        auto inner = make_error(ErrorKind::Parse, parsed.error().message, parsed.error().pos);
        return in_module(path, pos, std::move(inner));
    }
    auto module = std::make_shared<Module>();
    module->path = path;
    module->script = std::make_shared<const Script>(std::move(*parsed));

    // The module runs to its end in a scope of its own, as code of its own.
    Scope scope;
    std::vector<std::pair<std::string, std::string>> exports;
    // Entered only after the steps that can return early, so no failure above leaves a stale entry
    // behind. From here to the matching pop nothing returns.
    importing_.push_back(key);
    EvalResult<Value> r = Value();
    {
        // The module is already part of its own environment while it runs, so closures and
        // pointers made at its top level record it and find its functions later. Its scope serves
        // as the globals for that time.
        EnvSwitch env(*this, Env{module->script.get(), module, &scope, module->path});
        const Frame saved = frame_;
        frame_ = Frame{&scope, nullptr};
        // Saved rather than reset to null, because the import may stand in a module that is itself
        // collecting exports, and that collection has to go on afterwards.
        auto* const saved_exports = std::exchange(exports_, &exports);
        r = eval_stmts(module->script->statements);
        exports_ = saved_exports;
        frame_ = saved;
    }
    importing_.pop_back();
    if (!r) {
        ErrorBox& e = r.error();
        // A `return` at a module's top level just ends it early, and what was exported so far
        // counts. `exit` ends the whole run, and limits stay unwrapped.
        if (e->kind != ErrorKind::Return) {
            if (e->kind == ErrorKind::Exit || e->is_limit()) return std::move(e);
            return in_module(path, pos, std::move(e));
        }
    }
    // Read after the run, so an export carries the variable's final value. Flattening detaches it
    // from any cell a closure of the module holds, and two exports under one name leave the later
    // one.
    for (const auto& [var, as] : exports)
        if (const Scope::Slot* slot = scope.find(var)) module->constants[as] = slot->value.flat();
    // Imports still in the module's scope at its end become its submodules, which is what makes
    // `a::b::f()` work for an importer and lets the module's own functions reach b once this scope
    // is gone.
    for (size_t i = 0; i < scope.size(); ++i)
        if (const Scope::Slot& slot = scope.at(i); slot.module) module->submodules.emplace_back(slot.name, slot.module);
    return std::shared_ptr<const Module>(std::move(module));
}

}  // namespace korvale::rhai
