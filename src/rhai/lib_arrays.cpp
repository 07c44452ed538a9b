// The array package. Callbacks may take the element and its index, the element
// alone, or use `this` (NativeCall::call_flexible); an array a callback walks is
// taken out of its variable meanwhile (Borrowed), so whatever the callback does to
// the variable cannot move the elements under the loop.
#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "rhai/library.hpp"

namespace korvale::rhai::library {
namespace {

using T = Value::Type;

// Scope guard around the move described above. While it lives, the variable reads as an empty
// array; the destructor puts the elements back and overwrites whatever a callback stored there
// meanwhile. That also happens when TRY leaves the function early, so a failing callback does not
// lose the array. The Value must outlive the guard, and copying is deleted because two guards
// would both write back.
class Borrowed {
public:
    // The elements move into arr_ first; the assignment then gives the variable a definite empty
    // array in place of the moved-from one.
    explicit Borrowed(Value& v) : v_(v), arr_(std::move(v.array_mut())) { v_ = Value(Array{}); }
    ~Borrowed() { v_ = Value(std::move(arr_)); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    Array& get() { return arr_; }

private:
    Value& v_;
    Array arr_;
};

// Unwraps a callback's answer strictly: there is no truthiness, so a callback that returns 1 is a
// type error. The name in `fn` serves just the message.
EvalResult<bool> truth(NativeCall& c, const Value& v, const char* fn) {
    if (v.type() != T::Bool) return c.error(ErrorKind::MismatchType, fmt::format("{} expects a boolean from its callback, found {}", fn, v.type_name()));
    return v.as_bool();
}

// Calls a predicate or mapping on one element (as a copy: `this` too).
EvalResult<Value> on_element(NativeCall& c, const Value& fn, const Value& elem, size_t i) {
    // `this` points at a local, so what the callback assigns to it is dropped when the call
    // returns. for_each bypasses this helper because it wants such changes kept.
    Value self = elem;
    return c.call_flexible(fn, &self, {elem, Value(int64_t(i))});
}

// A stable merge sort through an index, so that a comparison that fails or is not
// consistent leaves the array whole, only in some order.
template <class Less>
EvalResult<void> sort_array(Array& a, Less lt) {
    // Merges runs of width w, doubling w each pass, and permutes indices while the elements stay
    // put. With n = 5 and w = 2, the first pair merges [0,2) with [2,4); the second has lo = 4 and
    // mid = hi = 5, so the leftover index is copied across. The std::min calls keep such short
    // runs in range.
    const size_t n = a.size();
    std::vector<size_t> idx(n), tmp(n);
    std::iota(idx.begin(), idx.end(), size_t(0));
    for (size_t w = 1; w < n; w *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * w) {
            const size_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
            // The question asked is whether the right element is less than the left one. On a tie
            // the answer is no and the left one goes first, which is what makes the sort stable;
            // swapping the operands would lose that. An error returns from here before `a` has
            // been touched.
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = TRY(lt(a[idx[j]], a[idx[i]])) ? idx[j++] : idx[i++];
            while (i < mid) tmp[k++] = idx[i++];
            while (j < hi) tmp[k++] = idx[j++];
        }
        // The merged order becomes the input of the next pass. The old one serves as scratch space
        // and is overwritten in full, since the runs cover 0 to n.
        idx.swap(tmp);
    }
    Array out;
    out.reserve(n);
    // Merging only rearranges idx, so each index occurs once even under an inconsistent
    // comparison, and no element is moved from twice.
    for (const size_t i : idx) out.push_back(std::move(a[i]));
    a = std::move(out);
    return {};
}

// Natural ordering, without a callback. Types are checked before anything moves, by comparing each
// element with the first; a mixed array is therefore refused unchanged.
EvalResult<void> sort_plain(NativeCall& c, Array& a, bool descending) {
    for (const auto& e : a)
        if (!comparable(e, a.front()))
            return c.error(ErrorKind::MismatchType, fmt::format("sort needs elements of one comparable type, found {} and {}",
                                                                a.front().type_name(), e.type_name()));
    TRY(c.charge(a.size() * sizeof(Value) * 4));
    return sort_array(a, [descending](const Value& x, const Value& y) -> EvalResult<bool> {
        // Descending order swaps the operands instead of negating the result. A negated less()
        // would be true for equal elements and reverse their order, so the sort would no longer be
        // stable.
        return descending ? less(y, x) : less(x, y);
    });
}

// The callback answers with a signed integer: below zero puts x before y, while zero and above do
// not. A callback that returns 0 throughout leaves the order as it was, because ties keep the left
// element first.
EvalResult<void> sort_with(NativeCall& c, Array& a, const Value& fn) {
    return sort_array(a, [&](const Value& x, const Value& y) -> EvalResult<bool> {
        const Value r = TRY(c.call_flexible(fn, nullptr, {x, y}));
        if (!r.is_int()) return c.error(ErrorKind::MismatchType, fmt::format("sort expects an integer from its comparison, found {}", r.type_name()));
        return r.as_int() < 0;
    });
}

// Removes [b, e) and gives it back.
Value cut(Array& a, std::pair<size_t, size_t> s) {
    // The elements are moved out before the erase closes the gap. For [1, 2, 3, 4] and the span
    // {1, 3}, the result is [2, 3] and the array keeps [1, 4]. The span must satisfy first <=
    // second <= size.
    Array out(std::make_move_iterator(a.begin() + ptrdiff_t(s.first)), std::make_move_iterator(a.begin() + ptrdiff_t(s.second)));
    a.erase(a.begin() + ptrdiff_t(s.first), a.begin() + ptrdiff_t(s.second));
    return Value(std::move(out));
}

// Keeps [b, e) and gives back the rest.
Value keep_only(Array& a, std::pair<size_t, size_t> s) {
    // The part before the span and the part after it are joined in their old order. For [1, 2, 3,
    // 4] and {1, 3}, the array keeps [2, 3] and [1, 4] is returned. The three moved ranges do not
    // overlap, so no element is taken twice.
    Array removed(std::make_move_iterator(a.begin()), std::make_move_iterator(a.begin() + ptrdiff_t(s.first)));
    removed.insert(removed.end(), std::make_move_iterator(a.begin() + ptrdiff_t(s.second)), std::make_move_iterator(a.end()));
    Array kept(std::make_move_iterator(a.begin() + ptrdiff_t(s.first)), std::make_move_iterator(a.begin() + ptrdiff_t(s.second)));
    a = std::move(kept);
    return Value(std::move(removed));
}

// drain (`keep_matches` false) or retain (true) with a predicate: what goes is given
// back. The array changes only once every element has been asked, so a callback that
// fails leaves it whole.
EvalResult<Value> sift(NativeCall& c, Value& v, const Value& fn, bool keep_matches, const char* name) {
    Borrowed b(v);
    Array& a = b.get();
    std::vector<bool> keep(a.size());
    // Comparing the answer with keep_matches lets one loop serve both functions. With the test x >
    // 2 on [1, 2, 3], drain keeps [1, 2] and returns [3]; retain keeps [3] and returns [1, 2].
    for (size_t i = 0; i < a.size(); ++i) keep[i] = TRY(truth(c, TRY(on_element(c, fn, a[i], i)), name)) == keep_matches;
    Array kept, gone;
    for (size_t i = 0; i < a.size(); ++i) (keep[i] ? kept : gone).push_back(std::move(a[i]));
    // Assigning through the reference changes the guard's array, and the guard's destructor then
    // stores it in the variable.
    a = std::move(kept);
    return Value(std::move(gone));
}

// Gives the index of the first element the predicate accepts, or -1. The index is counted from the
// start of the array even when the search begins later.
EvalResult<Value> find_index(NativeCall& c, const Array& a, const Value& fn, int64_t start) {
    for (size_t i = position(start, a.size()); i < a.size(); ++i)
        if (TRY(truth(c, TRY(on_element(c, fn, a[i], i)), "index_of"))) return Value(int64_t(i));
    return Value(int64_t(-1));
}

// Searches by equality with no callback. The charge covers the whole length up front, whatever the
// start and however early a match turns up.
EvalResult<Value> find_value(NativeCall& c, const Array& a, const Value& x, int64_t start) {
    TRY(c.charge(a.size() * sizeof(Value)));
    for (size_t i = position(start, a.size()); i < a.size(); ++i)
        if (a[i] == x) return Value(int64_t(i));
    return Value(int64_t(-1));
}

// Serves both find and find_map. With `map` set, the first callback result that is not unit is
// returned, and its type is free; otherwise the callback must give a boolean and the element
// itself is returned. Over [1, 2, 3], a mapping that yields x * 10 just for x > 1 gives 20. Unit
// means nothing was found.
EvalResult<Value> find(NativeCall& c, const Array& a, const Value& fn, int64_t start, bool map) {
    for (size_t i = position(start, a.size()); i < a.size(); ++i) {
        Value r = TRY(on_element(c, fn, a[i], i));
        if (map) {
            if (!r.is_unit()) return r;
        } else if (TRY(truth(c, r, "find"))) {
            return a[i];
        }
    }
    return Value();
}

// Folds from either end. In reverse, a length of 3 visits 2, 1, 0, and the callback receives that
// real index, not the step count. Without a seed the callers pass unit, so the callback's first
// call sees unit as its accumulator; an empty array gives the seed back.
EvalResult<Value> reduce(NativeCall& c, const Array& a, const Value& fn, Value acc, bool reverse) {
    for (size_t k = 0; k < a.size(); ++k) {
        const size_t i = reverse ? a.size() - 1 - k : k;
        Value self = a[i];
        acc = TRY(c.call_flexible(fn, &self, {std::move(acc), a[i], Value(int64_t(i))})).flat();
    }
    return acc;
}

EvalResult<Value> splice(NativeCall& c, Value& v, std::pair<size_t, size_t> s, const Array& with) {
    const Array add = with;  // the array may be spliced into itself
    const size_t n = v.as_array().size();
    // Checks the final length before anything changes: with n = 5, the span {1, 3} and 4 new
    // elements it is 5 - 2 + 4 = 7. A refusal here or in the charge below leaves the array as it
    // was.
    TRY(c.check_size(T::Array, n - (s.second - s.first) + add.size()));
    TRY(c.charge((n + add.size()) * sizeof(Value)));
    Array& a = v.array_mut();
    a.erase(a.begin() + ptrdiff_t(s.first), a.begin() + ptrdiff_t(s.second));
    // After the erase, s.first is the spot where the gap closed, so the new elements land where
    // the old ones stood.
    a.insert(a.begin() + ptrdiff_t(s.first), add.begin(), add.end());
    return Value();
}

}  // namespace

// Registers the functions under their script names, several of them with more than one parameter
// list. Functions that grow the array check the new size, and those with a charge pay it, before
// they call array_mut(), so a refusal leaves the array unchanged. Bad indexes in get, set and
// remove are not errors: they give unit.
void register_arrays(Engine& e) {
    auto raw = [&e](const char* name, std::vector<ParamSpec> params, NativeFn fn) { e.register_raw(name, std::move(params), std::move(fn)); };
    const std::vector<ParamSpec> arr = {{K::Array}};
    auto n_of = [](const Value* v) { return v->as_array().size(); };

    // ---- size, elements ----------------------------------------------------------
    e.register_fn("len", [](const Array& a) { return int64_t(a.size()); });
    e.register_fn("is_empty", [](const Array& a) { return a.empty(); });
    raw("get", {{K::Array}, {K::Int}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        const Array& x = a[0]->as_array();
        int64_t i = a[1]->as_int();
        // A negative index counts from the end: for length 3, -1 becomes 2, while -4 becomes -1
        // and fails the range test below.
        if (i < 0) i += int64_t(x.size());
        if (i < 0 || i >= int64_t(x.size())) return Value();
        return x[size_t(i)];
    });
    raw("set", {{K::Array}, {K::Int}, {}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        int64_t i = a[1]->as_int();
        const int64_t n = int64_t(a[0]->as_array().size());
        if (i < 0) i += n;
        // Writing outside the array is silently ignored; it neither grows the array nor raises an
        // error.
        if (i < 0 || i >= n) return Value();
        a[0]->array_mut()[size_t(i)] = a[2]->flat();
        return Value();
    });

    // ---- growing and shrinking ------------------------------------------------------
    raw("push", {{K::Array}, {}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.check_size(T::Array, a[0]->as_array().size() + 1));
        a[0]->array_mut().push_back(a[1]->flat());
        return Value();
    });
    raw("append", {{K::Array}, {K::Array}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        // The copy makes appending an array to itself work: inserting a vector's own range into it
        // is not allowed, as growth would invalidate the source iterators.
        const Array add = a[1]->as_array();
        TRY(c.check_size(T::Array, a[0]->as_array().size() + add.size()));
        TRY(c.charge(add.size() * sizeof(Value)));
        Array& x = a[0]->array_mut();
        x.insert(x.end(), add.begin(), add.end());
        return Value();
    });
    raw("insert", {{K::Array}, {K::Int}, {}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.check_size(T::Array, a[0]->as_array().size() + 1));
        TRY(c.charge(a[0]->as_array().size() * sizeof(Value)));
        // The insertion point may equal the length, which adds at the end, but must not exceed it;
        // the iterator arithmetic below relies on position() for that.
        const size_t at = position(a[1]->as_int(), a[0]->as_array().size());
        Array& x = a[0]->array_mut();
        x.insert(x.begin() + ptrdiff_t(at), a[2]->flat());
        return Value();
    });
    raw("pad", {{K::Array}, {K::Int}, {}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const int64_t want = a[1]->as_int();
        const size_t have = a[0]->as_array().size();
        // Compared while still signed. A negative length would turn into a huge size_t after the
        // cast, but here it simply means nothing to do. Padding [1, 2] to 4 with 0 gives [1, 2, 0,
        // 0].
        if (want <= int64_t(have)) return Value();
        TRY(c.check_size(T::Array, size_t(want)));
        TRY(c.charge(size_t(want) * sizeof(Value)));
        a[0]->array_mut().resize(size_t(want), a[2]->flat());
        return Value();
    });
    raw("pop", arr, [](NativeCall&, Args a) -> EvalResult<Value> {
        // The empty case must leave first, because back() on an empty vector is undefined.
        if (a[0]->as_array().empty()) return Value();
        Array& x = a[0]->array_mut();
        Value v = std::move(x.back());
        x.pop_back();
        return v;
    });
    raw("shift", arr, [](NativeCall& c, Args a) -> EvalResult<Value> {
        if (a[0]->as_array().empty()) return Value();
        // Charged by length because erasing the front element moves the remaining ones down by
        // one; pop has no such cost.
        TRY(c.charge(a[0]->as_array().size() * sizeof(Value)));
        Array& x = a[0]->array_mut();
        Value v = std::move(x.front());
        x.erase(x.begin());
        return v;
    });
    raw("remove", {{K::Array}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const int64_t n = int64_t(a[0]->as_array().size());
        int64_t i = a[1]->as_int();
        if (i < 0) i += n;
        if (i < 0 || i >= n) return Value();
        // The charge comes after the range test, so a miss costs nothing, and before the move, so
        // a refusal does not leave a hollow element behind.
        TRY(c.charge(size_t(n) * sizeof(Value)));
        Array& x = a[0]->array_mut();
        Value v = std::move(x[size_t(i)]);
        x.erase(x.begin() + i);
        return v;
    });
    raw("clear", arr, [](NativeCall&, Args a) -> EvalResult<Value> {
        *a[0] = Value(Array{});
        return Value();
    });
    raw("truncate", {{K::Array}, {K::Int}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        // A negative length counts as 0 and empties the array. A length at or above the current
        // size changes nothing, so resize can only shrink here.
        const int64_t len = std::max<int64_t>(a[1]->as_int(), 0);
        if (len < int64_t(a[0]->as_array().size())) a[0]->array_mut().resize(size_t(len));
        return Value();
    });
    raw("chop", {{K::Array}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const size_t n = a[0]->as_array().size();
        // The number of elements to keep at the end, held within 0 to n. For [1, 2, 3, 4, 5] and
        // 2, the first n - len = 3 are erased and [4, 5] stays.
        const size_t len = size_t(std::clamp<int64_t>(a[1]->as_int(), 0, int64_t(n)));
        if (len == n) return Value();
        TRY(c.charge(n * sizeof(Value)));
        Array& x = a[0]->array_mut();
        x.erase(x.begin(), x.begin() + ptrdiff_t(n - len));
        return Value();
    });
    raw("split", {{K::Array}, {K::Int}}, [n_of](NativeCall& c, Args a) -> EvalResult<Value> {
        // The array keeps what lies before this point and the tail is returned: cutting [1, 2, 3,
        // 4] at 1 leaves [1] and gives [2, 3, 4].
        const size_t at = position(a[1]->as_int(), n_of(a[0]));
        TRY(c.charge(n_of(a[0]) * sizeof(Value)));
        return cut(a[0]->array_mut(), {at, n_of(a[0])});
    });
    raw("reverse", arr, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(a[0]->as_array().size() * sizeof(Value)));
        Array& x = a[0]->array_mut();
        std::reverse(x.begin(), x.end());
        return Value();
    });

    // ---- pieces ------------------------------------------------------------------
    auto extract = [](NativeCall& c, const Array& x, std::pair<size_t, size_t> s) -> EvalResult<Value> {
        // Just the copied piece is charged, not the whole array. The subtraction is unsigned, so
        // the span must not be reversed.
        TRY(c.charge((s.second - s.first) * sizeof(Value)));
        return Value(Array(x.begin() + ptrdiff_t(s.first), x.begin() + ptrdiff_t(s.second)));
    };
    // With a single integer the piece runs from that position to the end of the array. The source
    // array is left alone in the three extract forms.
    raw("extract", {{K::Array}, {K::Int}}, [=](NativeCall& c, Args a) {
        return extract(c, a[0]->as_array(), {position(a[1]->as_int(), n_of(a[0])), n_of(a[0])});
    });
    raw("extract", {{K::Array}, {K::Int}, {K::Int}}, [=](NativeCall& c, Args a) {
        return extract(c, a[0]->as_array(), span_of(a[1]->as_int(), a[2]->as_int(), n_of(a[0])));
    });
    raw("extract", {{K::Array}, {K::Range}}, [=](NativeCall& c, Args a) {
        return extract(c, a[0]->as_array(), span_of(a[1]->as_range(), n_of(a[0])));
    });
    // The span forms of drain give back the elements inside the span; the callback form below
    // gives back those that matched.
    raw("drain", {{K::Array}, {K::Int}, {K::Int}}, [=](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(n_of(a[0]) * sizeof(Value)));
        return cut(a[0]->array_mut(), span_of(a[1]->as_int(), a[2]->as_int(), n_of(a[0])));
    });
    raw("drain", {{K::Array}, {K::Range}}, [=](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(n_of(a[0]) * sizeof(Value)));
        return cut(a[0]->array_mut(), span_of(a[1]->as_range(), n_of(a[0])));
    });
    // The complement of drain: the span stays in the array and the elements around it are
    // returned.
    raw("retain", {{K::Array}, {K::Int}, {K::Int}}, [=](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(n_of(a[0]) * sizeof(Value)));
        return keep_only(a[0]->array_mut(), span_of(a[1]->as_int(), a[2]->as_int(), n_of(a[0])));
    });
    raw("retain", {{K::Array}, {K::Range}}, [=](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(n_of(a[0]) * sizeof(Value)));
        return keep_only(a[0]->array_mut(), span_of(a[1]->as_range(), n_of(a[0])));
    });
    raw("splice", {{K::Array}, {K::Int}, {K::Int}, {K::Array}}, [=](NativeCall& c, Args a) {
        return splice(c, *a[0], span_of(a[1]->as_int(), a[2]->as_int(), n_of(a[0])), a[3]->as_array());
    });
    // A range fills one argument where the integer form uses two, so the replacement array is a[2]
    // here and a[3] above.
    raw("splice", {{K::Array}, {K::Range}, {K::Array}}, [=](NativeCall& c, Args a) {
        return splice(c, *a[0], span_of(a[1]->as_range(), n_of(a[0])), a[2]->as_array());
    });

    // ---- searching ---------------------------------------------------------------
    raw("contains", {{K::Array}, {}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(a[0]->as_array().size() * sizeof(Value)));
        for (const auto& x : a[0]->as_array())
            if (x == *a[1]) return Value(true);
        return Value(false);
    });
    raw("index_of", {{K::Array}, {K::FnPtr}}, [](NativeCall& c, Args a) { return find_index(c, a[0]->as_array(), *a[1], 0); });
    raw("index_of", {{K::Array}, {K::FnPtr}, {K::Int}},
        [](NativeCall& c, Args a) { return find_index(c, a[0]->as_array(), *a[1], a[2]->as_int()); });
    // Any function given as a string is not called by index_of: its callback form is registered
    // for function pointers alone, so a string is looked for as a value.
    raw("index_of", {{K::Array}, {}}, [](NativeCall& c, Args a) { return find_value(c, a[0]->as_array(), *a[1], 0); });
    raw("index_of", {{K::Array}, {}, {K::Int}}, [](NativeCall& c, Args a) { return find_value(c, a[0]->as_array(), *a[1], a[2]->as_int()); });

    // ---- with callbacks (a function pointer, or a function's name) ---------------------
    for (const K fk : {K::FnPtr, K::String}) {
        // Each function in this loop is registered twice, once per callback type. The bodies do
        // not distinguish them and hand the value on to call_flexible.
        const std::vector<ParamSpec> with_fn = {{K::Array}, {fk}};
        raw("find", with_fn, [](NativeCall& c, Args a) { return find(c, a[0]->as_array(), *a[1], 0, false); });
        raw("find", {{K::Array}, {fk}, {K::Int}}, [](NativeCall& c, Args a) { return find(c, a[0]->as_array(), *a[1], a[2]->as_int(), false); });
        raw("find_map", with_fn, [](NativeCall& c, Args a) { return find(c, a[0]->as_array(), *a[1], 0, true); });
        raw("find_map", {{K::Array}, {fk}, {K::Int}},
            [](NativeCall& c, Args a) { return find(c, a[0]->as_array(), *a[1], a[2]->as_int(), true); });
        raw("for_each", with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
            const Value fn = a[1]->flat();
            Borrowed b(*a[0]);
            Array& x = b.get();
            // The callback gets the element itself as `this`, not a copy, so its changes reach the
            // array that the guard puts back. If a later call fails, changes made by earlier calls
            // remain.
            for (size_t i = 0; i < x.size(); ++i) TRY(c.call_flexible(fn, &x[i], {Value(int64_t(i))}));
            return Value();
        });
        raw("map", with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
            // Iterating over a copy means that a callback which changes the variable affects
            // neither the elements visited nor their number.
            const Array src = a[0]->as_array();
            const Value fn = a[1]->flat();
            Array out;
            out.reserve(src.size());
            for (size_t i = 0; i < src.size(); ++i) out.push_back(TRY(on_element(c, fn, src[i], i)).flat());
            return Value(std::move(out));
        });
        raw("filter", with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
            const Array src = a[0]->as_array();
            const Value fn = a[1]->flat();
            Array out;
            for (size_t i = 0; i < src.size(); ++i)
                if (TRY(truth(c, TRY(on_element(c, fn, src[i], i)), "filter"))) out.push_back(src[i]);
            return Value(std::move(out));
        });
        // Stops at the first match, so later elements are not passed to the callback. An empty
        // array gives false.
        raw("some", with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
            const Array src = a[0]->as_array();
            for (size_t i = 0; i < src.size(); ++i)
                if (TRY(truth(c, TRY(on_element(c, *a[1], src[i], i)), "some"))) return Value(true);
            return Value(false);
        });
        // Stops at the first element that fails the test. An empty array gives true.
        raw("all", with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
            const Array src = a[0]->as_array();
            for (size_t i = 0; i < src.size(); ++i)
                if (!TRY(truth(c, TRY(on_element(c, *a[1], src[i], i)), "all"))) return Value(false);
            return Value(true);
        });
        raw("drain", with_fn, [](NativeCall& c, Args a) { return sift(c, *a[0], a[1]->flat(), false, "drain"); });
        raw("retain", with_fn, [](NativeCall& c, Args a) { return sift(c, *a[0], a[1]->flat(), true, "retain"); });
        raw("reduce", with_fn, [](NativeCall& c, Args a) { return reduce(c, a[0]->as_array(), a[1]->flat(), Value(), false); });
        raw("reduce", {{K::Array}, {fk}, {}}, [](NativeCall& c, Args a) { return reduce(c, a[0]->as_array(), a[1]->flat(), a[2]->flat(), false); });
        raw("reduce_rev", with_fn, [](NativeCall& c, Args a) { return reduce(c, a[0]->as_array(), a[1]->flat(), Value(), true); });
        raw("reduce_rev", {{K::Array}, {fk}, {}},
            [](NativeCall& c, Args a) { return reduce(c, a[0]->as_array(), a[1]->flat(), a[2]->flat(), true); });
        raw("zip", {{K::Array}, {K::Array}, {fk}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
            const Array x = a[0]->as_array();
            const Array y = a[1]->as_array();
            const Value fn = a[2]->flat();
            Array out;
            // Stops at the shorter array: lengths 3 and 2 make two calls, and the surplus element
            // is ignored.
            for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
                out.push_back(TRY(c.call_flexible(fn, nullptr, {x[i], y[i], Value(int64_t(i))})).flat());
            return Value(std::move(out));
        });
        raw("dedup", with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
            const Value fn = a[1]->flat();
            Borrowed b(*a[0]);
            Array& x = b.get();
            // Decided first, changed after: a failing callback leaves the array whole.
            std::vector<bool> keep(x.size(), true);
            // Compares with the last element kept, not with the direct neighbour. On [1, 2, 3, 4]
            // with the test b - a < 2, 2 is dropped against 1, 3 is kept against 1, and 4 is
            // dropped against 3, leaving [1, 3]. The first element is kept without asking.
            for (size_t i = 1, last = 0; i < x.size(); ++i) {
                keep[i] = !TRY(truth(c, TRY(c.call_flexible(fn, nullptr, {x[last], x[i]})), "dedup"));
                if (keep[i]) last = i;
            }
            Array out;
            for (size_t i = 0; i < x.size(); ++i)
                if (keep[i]) out.push_back(std::move(x[i]));
            x = std::move(out);
            return Value();
        });
        for (const char* name : {"sort", "sort_by"})
            raw(name, with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
                const Value fn = a[1]->flat();
                // The comparison sees the variable as empty while sorting runs. If it fails, the
                // guard puts the elements back in their original order.
                Borrowed b(*a[0]);
                TRY(sort_with(c, b.get(), fn));
                return Value();
            });
        raw("order_by", with_fn, [](NativeCall& c, Args a) -> EvalResult<Value> {
            // The order functions sort a copy and return it, leaving the variable as it is; the
            // sort functions work in place and return unit.
            Array x = a[0]->as_array();
            TRY(sort_with(c, x, a[1]->flat()));
            return Value(std::move(x));
        });
    }
    raw("dedup", arr, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(a[0]->as_array().size() * sizeof(Value)));
        Array& x = a[0]->array_mut();
        // Drops just neighbouring duplicates: [1, 1, 2, 1] becomes [1, 2, 1]. std::unique moves
        // the survivors to the front, and erase then cuts off the leftover tail.
        x.erase(std::unique(x.begin(), x.end()), x.end());
        return Value();
    });

    // ---- ordering ----------------------------------------------------------------
    for (const bool desc : {false, true}) {
        // Both directions share one body; `desc` is captured by value because the loop variable is
        // gone by the time a script calls the function.
        raw(desc ? "sort_desc" : "sort", arr, [desc](NativeCall& c, Args a) -> EvalResult<Value> {
            if (a[0]->as_array().empty()) return Value();
            TRY(sort_plain(c, a[0]->array_mut(), desc));
            return Value();
        });
        raw(desc ? "order_desc" : "order", arr, [desc](NativeCall& c, Args a) -> EvalResult<Value> {
            Array x = a[0]->as_array();
            if (!x.empty()) TRY(sort_plain(c, x, desc));
            return Value(std::move(x));
        });
    }
}

}  // namespace korvale::rhai::library
