// Stored bodies as values: their copies and moves, what they do to the
// stack, and their text forms, element by element whatever their codes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "evaluator/access.hpp"
#include "evaluator/code.hpp"
#include "mirvel/evaluator.hpp"

namespace mirvel {

using detail::Access;

StoredBody::StoredBody() = default;

namespace {

// A body that calls host words holds each call's record: one hold per
// call. Found by a walk over the codes, so that the bodies a dictionary
// holds need no mark of their own (and flattening no step to keep one); a
// call is three codes, so a body held in itself has none.
void hold_hosts(const StoredBody& body) {
    if (Access::block(body) == nullptr) return;
    for_each_host(Access::code(body), [](const detail::HostRecord& r) { r.hold(); });
}

void drop_hosts(const StoredBody& body) {
    if (Access::block(body) == nullptr) return;
    for_each_host(Access::code(body), [](const detail::HostRecord& r) { r.drop(); });
}

}  // namespace

StoredBody::StoredBody(const StoredBody& other)
    : code(other.code),
      codes(other.codes),
      count(other.count),
      entry_need(other.entry_need),
      peak_rise(other.peak_rise),
      net_change(other.net_change) {
    if (codes > held_codes) {
        code.block = detail::allocate_codes(codes);
        std::memcpy(code.block, other.code.block, codes * sizeof(Op));
        hold_hosts(*this);
    }
}

StoredBody::StoredBody(StoredBody&& other) noexcept
    : code(std::exchange(other.code, Codes{nullptr})),
      codes(std::exchange(other.codes, 0)),
      count(std::exchange(other.count, 0)),
      entry_need(std::exchange(other.entry_need, 0)),
      peak_rise(std::exchange(other.peak_rise, 0)),
      net_change(std::exchange(other.net_change, 0)) {}

StoredBody& StoredBody::operator=(const StoredBody& other) {
    if (this != &other) *this = StoredBody(other);
    return *this;
}

StoredBody& StoredBody::operator=(StoredBody&& other) noexcept {
    if (this == &other) return *this;
    drop_hosts(*this);
    if (codes > held_codes) std::free(code.block);
    code = std::exchange(other.code, Codes{nullptr});
    codes = std::exchange(other.codes, 0);
    count = std::exchange(other.count, 0);
    entry_need = std::exchange(other.entry_need, 0);
    peak_rise = std::exchange(other.peak_rise, 0);
    net_change = std::exchange(other.net_change, 0);
    return *this;
}

// A body of its own frees its codes; those a dictionary holds are never
// destroyed (see detail::Word).
StoredBody::~StoredBody() {
    drop_hosts(*this);
    if (codes > held_codes) std::free(code.block);
}

std::size_t StoredBody::need() const { return entry_need; }
std::size_t StoredBody::rise() const { return peak_rise; }

// The entry depth a body needs is what it takes: it reads nothing below it.
// It leaves that many, moved by its net change, which never sinks below the
// entry depth it needs.
StackEffect StoredBody::effect() const {
    return {entry_need, static_cast<std::size_t>(std::int64_t{entry_need} + net_change)};
}

std::string to_string(StackEffect effect) {
    return "( " + std::to_string(effect.takes) + " -- " + std::to_string(effect.leaves) + " )";
}

StoredBody Access::make(std::span<const Op> code, std::size_t count, const Shape& shape) {
    StoredBody body;
    fill(body, kept(code.size(), count, shape));
    if (code.size() <= StoredBody::held_codes) {
        hold(body.code, code);
    } else {
        body.code.block = detail::allocate_codes(code.size());
        std::memcpy(body.code.block, code.data(), code.size_bytes());
        hold_hosts(body);
    }
    return body;
}

namespace {

// One element as a body's text forms and equality see it.
struct Element {
    Op op;
    const detail::HostRecord* host;  // for a call of a host word
    friend bool operator==(const Element& a, const Element& b) {
        if (a.host != nullptr || b.host != nullptr) {
            return a.host != nullptr && b.host != nullptr && a.host->same(*b.host);
        }
        return a.op == b.op;
    }
};

std::vector<Element> elements_of(std::span<const Op> code) {
    std::vector<Element> out;
    for_each_element(code, [&](Op e, const detail::HostRecord* host) { out.push_back({e, host}); });
    return out;
}

}  // namespace

bool operator==(const StoredBody& a, const StoredBody& b) {
    return a.count == b.count && elements_of(Access::code(a)) == elements_of(Access::code(b));
}

std::string debug(const StoredBody& body) {
    std::string out = "[";
    bool first = true;
    for (const auto& [op, host] : elements_of(Access::code(body))) {
        if (!first) out += ", ";
        first = false;
        if (host != nullptr) {
            out += "HostWord(" + quoted(host->name) + ")";
        } else if (op.code == OpCode::Int) {
            out += debug(AstElem{AstElem::Int{op.value}});
        } else if (op.code == OpCode::Unflattened) {
            out += "Unsimplified";
        } else {
            out += debug(AstElem{AstElem::PreDefined{word_of(op.code)}});
        }
    }
    out += ']';
    return out;
}

std::string to_string(const StoredBody& body, std::size_t max_elements) {
    std::string out;
    std::size_t shown = 0;
    const auto show = [&](Op e, const detail::HostRecord* host) {
        if (shown != 0) out += ' ';
        if (shown++ == max_elements) {
            out += "...";
        } else if (host != nullptr) {
            out += host->name;
        } else if (e.code == OpCode::Int) {
            out += std::to_string(e.value);
        } else if (e.code == OpCode::Unflattened) {
            out += "<unsimplified>";
        } else {
            out += spelling(word_of(e.code));
        }
    };
    for_each_element(Access::code(body), [&](Op e, const detail::HostRecord* host) {
        show(e, host);
        return shown <= max_elements;  // stops once enough is shown
    });
    return out;
}

}  // namespace mirvel
