#include "mirvel/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#if !defined(__wasi__)
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <thread>
#endif
#include <vector>

#include "printers.hpp"

namespace mirvel {
namespace {

using Err = EvaluatorError;
using Values = std::vector<std::int16_t>;

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char ch : text) {
        if (ch == ' ') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string join(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += (i == from ? "" : " ") + tokens[i];
    return out;
}

// The statements one after the other through a session, then the end of the
// input: the final stack and words, or the first error with its position.
std::string through_session(const std::vector<std::string>& statements) {
    Session session;
    for (const auto& statement : statements) {
        if (auto done = session.run(statement); !done) return debug(done.error());
    }
    if (auto done = session.finish(); !done) return debug(done.error());
    std::string words;
    for (const auto& name : session.words()) {
        words += " " + name + "=" + to_string(*session.dictionary().find(name));
    }
    return debug(session.stack()) + words;
}

std::string whole(const std::string& prog) {
    const auto stack = Evaluator::eval(prog);
    return stack ? debug(*stack) : debug(stack.error());
}

// The token stream runs across statements: wherever a program is cut, and
// into however many statements, it runs as it does in one, and nothing
// before a cut runs twice (that would show on the stack or in a word).
TEST(Session, a_program_split_at_any_token_boundaries_runs_as_one_statement) {
    const std::string prog =
        "1 : sq dup * ; 2 sq : + * ; 3 4 + : quad sq sq ; 2 quad : sq 0 ; 1 quad sq "
        ":x dup 7 ; dup 5 swap -";
    const auto tokens = split(prog);
    const std::string expected = through_session({prog});
    ASSERT_TRUE(expected.starts_with(whole(prog) + " ")) << expected;
    ASSERT_EQ(expected, "Stack([1, 4, 12, 16, 1, 0, -2]) +=* dup=7 quad=dup * dup * sq=0");
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        SCOPED_TRACE("cut after token " + std::to_string(i));
        EXPECT_EQ(through_session({join(tokens, 0, i), join(tokens, i, tokens.size())}), expected);
        for (std::size_t j = i; j <= tokens.size(); ++j) {
            SCOPED_TRACE("and after token " + std::to_string(j));
            EXPECT_EQ(through_session(
                          {join(tokens, 0, i), join(tokens, i, j), join(tokens, j, tokens.size())}),
                      expected);
        }
    }
}

TEST(Session, reports_a_definition_left_open_until_its_semicolon) {
    Session session;
    EXPECT_EQ(session.run("1 : sq").value(), Outcome::OpenDefinition);
    EXPECT_TRUE(session.in_definition());
    EXPECT_EQ(session.run("").value(), Outcome::OpenDefinition);
    EXPECT_EQ(session.run(" dup").value(), Outcome::OpenDefinition);
    EXPECT_EQ(session.stack(), Stack(Values{1}));
    EXPECT_EQ(session.run("* ; sq : cube").value(), Outcome::OpenDefinition);
    EXPECT_EQ(session.stack(), Stack(Values{1}));
    session.discard_definition();
    EXPECT_FALSE(session.in_definition());
    EXPECT_TRUE(session.finish().has_value());
    EXPECT_EQ(session.run("dup * ;").error().error,
              Err(ParserError{ParserError::Unidentified{";"}}));
    EXPECT_EQ(session.words(), std::vector<std::string>{"sq"});
    EXPECT_EQ(session.next_statement(), 5U);
}

struct ErrorCase {
    std::vector<std::string> statements;
    std::string error;  // debug form
    Position where;
    std::string stack;  // what the session holds after the error
    Limits limits = {};
};

// Every error kind the language can raise from text, with where it is
// placed. Not here: EmptyToken (the token stream yields no empty token),
// and the evaluator's NestedWordDef and UnsimplifiedDef (only elements a
// library user builds can raise them).
TEST(Session, places_every_error_kind_at_its_token) {
    const Limits body{4};
    const Limits dictionary{1024, 6};
    const Limits depth{1024, 1024, 3};
    const Limits steps{1024, 1024, 1024, 5};
    const ErrorCase cases[] = {
        {{"1 32768"}, R"(SyntaxError(InvalidInt16("32768")))", {0, 2, 5}, "[1]"},
        {{"1", " 2 X"}, R"(SyntaxError(Unidentified("X")))", {1, 3, 1}, "[1, 2]"},
        {{"dUP"}, R"(SyntaxError(InvalidWord("dUP")))", {0, 0, 3}, "[]"},
        {{":  1 ;"}, R"(SyntaxError(InvalidWord("1")))", {0, 3, 1}, "[]"},
        {{": a : b ;"}, "SyntaxError(NestedWordDef)", {0, 4, 1}, "[]"},
        {{": a", ";"}, R"(SyntaxError(EmptyDef("a")))", {1, 0, 1}, "[]"},
        {{": a :x ;"}, R"(SyntaxError(Unidentified(":x")))", {0, 4, 2}, "[]"},
        {{"5 : a 1", "\t99999 ;"}, R"(SyntaxError(InvalidInt16("99999")))", {1, 1, 5}, "[5]"},
        // A missing ';' when the input ends: the ':' that opened the definition.
        {{"1 :sq sq dup"},
         R"(SyntaxError(UnexpectedEnd(";", "starting def for sq")))",
         {0, 2, 3},
         "[1]"},
        {{"2", "  :"}, R"(SyntaxError(UnexpectedEnd("word identifier", ":")))", {1, 2, 1}, "[2]"},
        {{"1 +"}, R"(InsufficientForBinaryOp("+"))", {0, 2, 1}, "[1]"},
        {{"drop"}, "InsufficientForDrop", {0, 0, 4}, "[]"},
        {{"1 drop dup"}, "InsufficientForDup", {0, 7, 3}, "[]"},
        // Inside a flattened word: the token that called it.
        {{": sq dup * ;", "2 sq drop sq"}, "InsufficientForDup", {1, 10, 2}, "[]"},
        {{": f 1 0 / ;", "3 f"}, "ZeroDivErr", {1, 2, 1}, "[3]"},
        {{"32767 1 +"}, "Overflow", {0, 8, 1}, "[32767, 1]"},
        {{"-32768 1 -"}, "Underflow", {0, 9, 1}, "[-32768, 1]"},
        {{"foo"}, R"(UndefinedWord("foo"))", {0, 0, 3}, "[]"},
        // In a body: the first use of the name, in whichever statement it stands.
        {{": a 1 ;", ": b a c a c ;"}, R"(UndefinedWord("c"))", {1, 6, 1}, "[]"},
        {{": b", "a", "1 c ;"}, R"(UndefinedWord("a"))", {1, 0, 1}, "[]"},
        // The errors of a definition as a whole: its ':'.
        {{": a 1 2 ;", ": b a a 1 ;"}, R"(BodyTooLarge("b", 4))", {1, 0, 1}, "[]", body},
        {{": a 1 2 3 ;", "1", ": b a 1 ;"},
         R"(DictionaryFull("b", 6))",
         {2, 0, 1},
         "[1]",
         dictionary},
        {{"1 2 3 4"}, "StackOverflow(3)", {0, 6, 1}, "[1, 2, 3]", depth},
        {{": p 1 2 ;", "1 2 p"}, "StackOverflow(3)", {1, 4, 1}, "[1, 2, 1]", depth},
        // Each statement is a run of its own for the step budget.
        {{"1 drop 1 drop", "1 drop 1 drop 9 8"}, "StepLimit(5)", {1, 16, 1}, "[9]", steps},
        {{"1 2 : p 1 2 3 4 ;"}, "StepLimit(5)", {0, 4, 1}, "[1, 2]", steps},
        {{"1", ": p 1 2 3", "4 5 6 ;"}, "StepLimit(5)", {1, 0, 1}, "[1]", steps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.statements));
        Session session(c.limits);
        std::optional<SessionError> got;
        for (std::size_t i = 0; i < c.statements.size() && !got; ++i) {
            if (auto done = session.run(c.statements[i]); !done) got = done.error();
        }
        if (!got) {
            if (auto done = session.finish(); !done) got = done.error();
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(debug(got->error), c.error);
        EXPECT_EQ(got->where, c.where);
        EXPECT_EQ(debug(session.stack()), "Stack(" + c.stack + ")");
        EXPECT_FALSE(session.in_definition());
    }
}

TEST(Session, goes_on_after_an_error_with_what_the_language_left) {
    Session session;
    ASSERT_TRUE(session.run(": sq dup * ;").has_value());
    const auto failed = session.run("3 sq 0 / 5");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (SessionError{Err(Err::ZeroDivErr{}), {1, 7, 1}}));
    EXPECT_EQ(session.stack(), Stack(Values{9, 0}));  // / kept its values; 5 never ran
    // A definition the error falls in is dropped; the next statement starts afresh.
    EXPECT_EQ(session.run(": cube dup").value(), Outcome::OpenDefinition);
    EXPECT_FALSE(session.run("sq X ;").has_value());
    EXPECT_FALSE(session.in_definition());
    EXPECT_EQ(session.run("2 sq").value(), Outcome::Done);
    EXPECT_EQ(session.stack(), Stack(Values{9, 0, 4}));
    EXPECT_EQ(session.words(), std::vector<std::string>{"sq"});
}

// At a session's top level a built-in that fails leaves its operands where
// they were, so that the user keeps the values they would fix. Inside a user
// word's body, and through eval_prog_vec, the language's order of steps
// still takes them.
TEST(Session, a_built_in_that_fails_at_the_top_level_keeps_its_operands) {
    struct Case {
        std::string program;
        Values session;    // what the session holds after the error
        Values evaluator;  // what eval_prog_vec leaves
    };
    const Case cases[] = {
        {"9 over", {9}, {}},
        {"5 dup dup * * 1000 *", {125, 1000}, {}},
        {"7 1 0 /", {7, 1, 0}, {7}},
        {"-32768 -1 /", {-32768, -1}, {}},
        {"drop", {}, {}},
        {"4 swap", {4}, {}},
        {": f over ; 9 f", {}, {}},         // in a body
        {": + over ; 9 +", {}, {}},         // a body under a built-in's spelling
        {": f 1 + ; 2 32767 f", {2}, {2}},  // a fused code in a body
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Session session;
        EXPECT_FALSE(session.run(c.program).has_value());
        EXPECT_EQ(session.stack(), Stack(c.session));
        Stack stack;
        Dictionary dictionary;
        EXPECT_FALSE(Evaluator::eval_prog_vec(c.program, stack, dictionary).has_value());
        EXPECT_EQ(stack, Stack(c.evaluator));
    }
}

TEST(Session, lists_words_and_shows_bodies_with_their_stack_effects) {
    Session session;
    ASSERT_TRUE(session
                    .run(": sq dup * ; : two 1 2 ; : nip swap drop ; : cube dup sq * ; "
                         ": + - ; : tuck swap over ; : z drop drop -5 ;")
                    .has_value());
    EXPECT_EQ(session.words(),
              (std::vector<std::string>{"+", "cube", "nip", "sq", "tuck", "two", "z"}));
    struct Case {
        std::string name;
        std::string body;
        std::string effect;
    };
    const Case cases[] = {
        {"sq", "dup *", "( 1 -- 1 )"},
        {"two", "1 2", "( 0 -- 2 )"},
        {"nip", "swap drop", "( 2 -- 1 )"},
        {"cube", "dup dup * *", "( 1 -- 1 )"},
        {"+", "-", "( 2 -- 1 )"},
        {"tuck", "swap over", "( 2 -- 3 )"},
        {"z", "drop drop -5", "( 2 -- 1 )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredBody* body = session.dictionary().find(c.name);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(to_string(*body), c.body);
        EXPECT_EQ(to_string(body->effect()), c.effect);
    }
    const StoredBody* z = session.dictionary().find("z");
    EXPECT_EQ(to_string(*z, 2), "drop drop ...");
    EXPECT_EQ(to_string(*z, 3), "drop drop -5");
    EXPECT_EQ(to_string(*z, 0), "...");
    EXPECT_EQ(to_string(StoredBody(
                  std::vector<AstElem>{AstElem{AstElem::Word{"w"}}, AstElem{AstElem::Int{1}}})),
              "<unsimplified> 1");
    EXPECT_EQ(to_string(StoredBody()), "");
    EXPECT_EQ(StoredBody().effect(), (StackEffect{0, 0}));
}

TEST(Session, clear_stack_and_reset_keep_what_they_should) {
    Limits limits;
    limits.max_stack_values = 2;
    Session session(limits);
    ASSERT_TRUE(session.run(": p 1 ; p p").has_value());
    session.clear_stack();
    EXPECT_TRUE(session.stack().empty());
    EXPECT_EQ(session.run("p").value(), Outcome::Done);
    EXPECT_EQ(session.run(": q").value(), Outcome::OpenDefinition);
    session.reset();
    EXPECT_TRUE(session.stack().empty());
    EXPECT_TRUE(session.words().empty());
    EXPECT_FALSE(session.in_definition());
    EXPECT_EQ(session.limits().max_stack_values, 2U);
    EXPECT_EQ(session.next_statement(), 3U);  // statement indices go on
    EXPECT_EQ(session.run("p").error(), (SessionError{Err(Err::UndefinedWord{"p"}), {3, 0, 1}}));

    Session moved(std::move(session));
    ASSERT_TRUE(moved.run("1 2").has_value());
    EXPECT_EQ(moved.run("3").error().error, Err(Err::StackOverflow{2}));
    EXPECT_EQ(moved.next_statement(), 6U);
}

// A statement longer than the pieces a session reads it in (256 KiB) reads
// as eval reads it whole: here a definition that spans several pieces, a
// token with a NUL in it, and an error placed by its offset in the whole.
TEST(Session, a_long_statement_reads_as_one_statement) {
    std::string text = ": big";
    std::size_t pairs = 0;
    for (; text.size() < (std::size_t{3} << 18); ++pairs) text += " 1 drop";
    text += " 7 ; big big 5 ";
    const std::size_t bad = text.size();
    text += std::string("x\0y", 3) + " 6";
    Session session;
    const auto got = session.run(text);
    ASSERT_FALSE(got.has_value());
    const Err want(ParserError{ParserError::InvalidWord{std::string("x\0y", 3)}});
    EXPECT_EQ(got.error(), (SessionError{want, {0, bad, 3}}));
    EXPECT_EQ(Evaluator::eval(std::span<const std::string>(&text, 1)).error(), want);
    EXPECT_EQ(session.stack(), Stack(Values{7, 7, 5}));
    EXPECT_EQ(session.dictionary().find("big")->size(), 2 * pairs + 1);
}

// A session copies each statement into a room of its own, a small one of
// its own for the common sizes: statements on either side of its end read
// alike, an error keeps its offset, and a definition left open keeps its
// name while the next statement takes the room.
TEST(Session, statements_of_every_size_read_alike_and_place_their_errors) {
    for (const std::size_t n : {5U, 15U, 16U, 254U, 255U, 256U, 257U, 1000U}) {
        SCOPED_TRACE(n);
        Session session;
        ASSERT_EQ(session.run(": w 1" + std::string(n - 5, ' ')), Outcome::OpenDefinition);
        ASSERT_EQ(session.run("2 ;"), Outcome::Done);
        const auto got = session.run("w" + std::string(n - 4, ' ') + "foo");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), (SessionError{Err(Err::UndefinedWord{"foo"}), {2, n - 3, 3}}));
        EXPECT_EQ(session.stack(), Stack(Values{1, 2}));
    }
}

// A run is in progress from the moment run() is entered until it returns: a
// request made while none is, before a run or after one, is dropped.
TEST(Session, a_stop_request_made_while_no_run_is_in_progress_is_dropped) {
    Session session;
    session.request_stop();
    EXPECT_EQ(session.run("1 2").value(), Outcome::Done);
    session.request_stop();
    session.cancel_stop();  // nothing to withdraw
    EXPECT_EQ(session.run(": f 3 ;").value(), Outcome::Done);
    session.request_stop();
    EXPECT_EQ(session.run("f").value(), Outcome::Done);
    EXPECT_EQ(session.stack(), Stack(Values{1, 2, 3}));
    EXPECT_EQ(session.words(), std::vector<std::string>{"f"});
}

// Left out under WASI, which has no threads or timers: the tests of stops
// that come while a run is in progress.
#if !defined(__wasi__)
// Definitions that make `w` a word of 2^22 elements leaving one value, and a
// run of many calls of it: seconds of work at the least.
std::string long_word() {
    std::string chain = ": a 1 drop ; ";
    for (char c = 'b'; c <= 'v'; ++c) {
        chain += std::string(": ") + c + ' ' + static_cast<char>(c - 1) + ' ' +
                 static_cast<char>(c - 1) + " ; ";
    }
    return chain + ": w v 1 ;";
}
const std::string calls_of_w = [] {
    std::string calls;
    for (int i = 0; i < 5000; ++i) calls += "w ";
    return calls;
}();

// A run of calls_of_w that a stop ended between two calls: the stack holds
// exactly one value per call that ran, the position names the first call
// that did not, and the session goes on.
void expect_stopped_between_calls(Session& session,
                                  const std::expected<Outcome, SessionError>& stopped) {
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().error, Err(Err::Interrupted{}));
    const Position where = stopped.error().where;
    EXPECT_EQ(where.offset % 2, 0U);
    EXPECT_EQ(where.length, 1U);
    EXPECT_LT(where.offset / 2, 5000U);
    EXPECT_EQ(session.stack(), Stack(Values(where.offset / 2, 1)));
    EXPECT_EQ(session.run("w drop").value(), Outcome::Done);
    EXPECT_EQ(session.stack().size(), where.offset / 2);
}

TEST(Session, a_stop_from_another_thread_ends_a_long_run_between_two_calls) {
    Session session;
    ASSERT_TRUE(session.run(long_word()).has_value());
    ASSERT_EQ(session.dictionary().find("w")->size(), (std::size_t{1} << 22) + 1);
    std::thread stopper([&session] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        session.request_stop();
    });
    const auto stopped = session.run(calls_of_w);
    stopper.join();
    expect_stopped_between_calls(session, stopped);
}

Session* signalled = nullptr;
extern "C" void stop_signalled(int) { signalled->request_stop(); }

// The same from a signal handler, as a program's handler of Ctrl-C asks: a
// timer's signal every millisecond.
TEST(Session, a_stop_from_a_signal_handler_ends_a_long_run_between_two_calls) {
    Session session;
    ASSERT_TRUE(session.run(long_word()).has_value());
    signalled = &session;
    struct sigaction action{};
    struct sigaction before{};
    action.sa_handler = stop_signalled;
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);
    const itimerval every{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    const auto stopped = session.run(calls_of_w);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    expect_stopped_between_calls(session, stopped);
}

// Asks `session` to stop from another thread, again and again until it is
// destroyed, so that whatever run is in progress meanwhile ends on it.
class Stopper {
 public:
    explicit Stopper(Session& session)
        : asking([this, &session] {
              while (!done.load()) {
                  session.request_stop();
                  std::this_thread::yield();
              }
          }) {}
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;
    ~Stopper() {
        done.store(true);
        asking.join();
    }

 private:
    std::atomic<bool> done{false};
    std::thread asking;
};

// A definition is paid for at its ';', so while one is read no element's
// step looks at a request: the reading looks by itself, every 2^16 elements
// or, after the body's first error, tokens. Here no ';' ever comes, so only
// that look can stop it: a definition of millions of elements, and one of
// millions of tokens after an undefined word.
TEST(Session, a_stop_ends_the_reading_of_a_long_definition) {
    for (const std::string_view first : {"1", "undefined"}) {
        SCOPED_TRACE(first);
        std::string text = ": big " + std::string(first);
        for (int i = 0; i < (1 << 23); ++i) text += " 1";
        Session session;
        std::expected<Outcome, SessionError> got;
        {
            const Stopper stopper(session);
            got = session.run(text);
        }
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), (SessionError{Err(Err::Interrupted{}), {0, 0, 1}}));
        EXPECT_FALSE(session.in_definition());
        EXPECT_TRUE(session.words().empty());
        EXPECT_EQ(session.run(": small 1 ; small").value(), Outcome::Done);
        EXPECT_EQ(session.stack(), Stack(Values{1}));
    }
}
#endif

TEST(Session, debug_forms) {
    EXPECT_EQ(debug(Position{1, 4, 3}), "Position(1, 4, 3)");
    EXPECT_EQ(debug(SessionError{Err(Err::UndefinedWord{"foo"}), {0, 4, 3}}),
              R"(UndefinedWord("foo") at Position(0, 4, 3))");
    EXPECT_EQ(debug(Outcome::Done), "Done");
    EXPECT_EQ(debug(Outcome::OpenDefinition), "OpenDefinition");
}

}  // namespace
}  // namespace mirvel
