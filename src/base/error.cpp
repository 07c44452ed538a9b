#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace korvale {

const Error& Error::root_cause() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

std::string Error::to_string() const {
    std::string out = message_;
    for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
        out += ": ";
        out += e->message_;
    }
    return out;
}

Error os_error(std::string context, int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return Error(std::move(context), Error(text));
}

Error errno_error(std::string context) { return os_error(std::move(context), errno); }

}  // namespace korvale
