"""mirvel from Python: sessions over the library's C interface (mirvel/mirvel.h),
through ctypes and nothing but the standard library.

    import mirvel
    with mirvel.Session() as session:
        session.run(": sq dup * ;")
        session.push(12)
        session.run("sq")
        print(session.stack)                # [144]

A Python function can be a word of the language (Session.define):

    with mirvel.Session() as session:
        session.define("hyp", 2, 1, lambda a, b: int((a * a + b * b) ** 0.5))
        session.run("3 4 hyp")               # [5]

The shared library is the one named by the environment variable
MIRVEL_LIBRARY, or else libmirvel.so as the system's loader finds it.

A run releases the interpreter lock while it runs, so another thread may
stop it (Session.request_stop). One thread at a time may use a session.
"""

import ctypes
import ctypes.util
import dataclasses
import enum
import os

__all__ = ["DEFAULT_ORIGIN_BYTES", "Error", "Limits", "MAX_WORD_VALUES", "Origin", "Outcome",
           "Session", "Step", "UNBOUNDED", "version"]


def _load():
    path = os.environ.get("MIRVEL_LIBRARY") or ctypes.util.find_library("mirvel")
    if not path:
        raise ImportError("libmirvel.so not found: install it, or name it in MIRVEL_LIBRARY")
    return ctypes.CDLL(path)


_lib = _load()

_DONE, _OPEN_DEFINITION, _FAILED, _STACK_EMPTY, _STACK_FULL, _NO_MEMORY, _BUSY, _REFUSED = range(8)
UNBOUNDED = ctypes.c_size_t(-1).value
MAX_WORD_VALUES = 16  # the most values a host word takes, and the most it leaves


class _Limits(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("max_body_elements", "max_dictionary_elements", "max_stack_values", "max_steps")]


class _Position(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("statement", "offset", "length", "line", "column")]


class _Origin(ctypes.Structure):
    _fields_ = [("word", ctypes.POINTER(ctypes.c_char)), ("word_length", ctypes.c_size_t),
                ("statement", ctypes.c_size_t), ("offset", ctypes.c_size_t),
                ("length", ctypes.c_size_t)]


class _Step(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("value", ctypes.c_int16),
                ("name", ctypes.POINTER(ctypes.c_char)), ("name_length", ctypes.c_size_t),
                ("stack", ctypes.POINTER(ctypes.c_int16)), ("depth", ctypes.c_size_t),
                ("origins", ctypes.POINTER(_Origin)), ("origin_count", ctypes.c_size_t),
                ("statement", ctypes.c_size_t), ("offset", ctypes.c_size_t),
                ("length", ctypes.c_size_t), ("error_kind", ctypes.c_int),
                ("error_message", ctypes.c_char_p)]


_TraceFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_Step))


_session_p = ctypes.c_void_p
_error_p = ctypes.c_void_p
_int16_p = ctypes.POINTER(ctypes.c_int16)


def _declare(name, result, *arguments):
    function = getattr(_lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


_version = _declare("mirvel_version", ctypes.c_char_p)
_limits_default = _declare("mirvel_limits_default", None, ctypes.POINTER(_Limits))
_new = _declare("mirvel_session_new", _session_p, ctypes.POINTER(_Limits))
_copy = _declare("mirvel_session_copy", _session_p, _session_p)
_free = _declare("mirvel_session_free", None, _session_p)
_run = _declare("mirvel_session_run", ctypes.c_int, _session_p, ctypes.c_char_p, ctypes.c_size_t,
                ctypes.POINTER(_error_p))
_run_file = _declare("mirvel_session_run_file", ctypes.c_int, _session_p, ctypes.c_char_p,
                     ctypes.c_size_t, ctypes.POINTER(_error_p))
_finish = _declare("mirvel_session_finish", ctypes.c_int, _session_p, ctypes.POINTER(_error_p))
_discard = _declare("mirvel_session_discard_definition", None, _session_p)
_request_stop = _declare("mirvel_session_request_stop", None, _session_p)
_depth = _declare("mirvel_session_depth", ctypes.c_size_t, _session_p)
_read = _declare("mirvel_session_read", ctypes.c_size_t, _session_p, ctypes.c_size_t, _int16_p,
                 ctypes.c_size_t)
_push = _declare("mirvel_session_push", ctypes.c_int, _session_p, ctypes.c_int16)
_pop = _declare("mirvel_session_pop", ctypes.c_int, _session_p, _int16_p)
_set_stack = _declare("mirvel_session_set_stack", ctypes.c_int, _session_p, _int16_p,
                      ctypes.c_size_t)
_get_limits = _declare("mirvel_session_limits", None, _session_p, ctypes.POINTER(_Limits))
_set_limits = _declare("mirvel_session_set_limits", ctypes.c_int, _session_p,
                       ctypes.POINTER(_Limits))
_error_kind = _declare("mirvel_error_kind", ctypes.c_int, _error_p)
_error_message = _declare("mirvel_error_message", ctypes.POINTER(ctypes.c_char), _error_p,
                          ctypes.POINTER(ctypes.c_size_t))
_error_position = _declare("mirvel_error_position", None, _error_p, ctypes.POINTER(_Position))
_error_free = _declare("mirvel_error_free", None, _error_p)
_kind_name = _declare("mirvel_kind_name", ctypes.c_char_p, ctypes.c_int)
_word_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, _int16_p, _int16_p, ctypes.c_void_p)
_define = _declare("mirvel_session_define", ctypes.c_int, _session_p, ctypes.c_char_p,
                   ctypes.c_size_t, ctypes.c_size_t, ctypes.c_size_t, _word_fn, ctypes.c_void_p)
_word_fail = _declare("mirvel_word_fail", ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p,
                      ctypes.c_size_t)
_is_host_word = _declare("mirvel_session_is_host_word", ctypes.c_int, _session_p, ctypes.c_char_p,
                         ctypes.c_size_t)
_keep_origins = _declare("mirvel_session_keep_origins", ctypes.c_int, _session_p, ctypes.c_size_t)
_error_origins = _declare("mirvel_error_origins", ctypes.POINTER(_Origin), _error_p,
                          ctypes.POINTER(ctypes.c_size_t))
_trace = _declare("mirvel_session_trace", ctypes.c_int, _session_p, _TraceFn, ctypes.c_void_p)

# The bytes of origins a session keeps by default.
DEFAULT_ORIGIN_BYTES = 64 << 20


def version():
    """The version of the library loaded, "MAJOR.MINOR.PATCH"."""
    return _version().decode("ascii")


def _defaults():
    limits = _Limits()
    _limits_default(ctypes.byref(limits))
    return limits


_default = _defaults()


@dataclasses.dataclass
class Limits:
    """Bounds of a session's runs; UNBOUNDED for max_steps sets no step limit."""
    max_body_elements: int = _default.max_body_elements
    max_dictionary_elements: int = _default.max_dictionary_elements
    max_stack_values: int = _default.max_stack_values
    max_steps: int = _default.max_steps

    def _to_c(self):
        return _Limits(**dataclasses.asdict(self))

    @staticmethod
    def _from_c(limits):
        return Limits(**{name: getattr(limits, name) for name, _ in _Limits._fields_})


class Outcome(enum.Enum):
    DONE = _DONE                        # the statement ran to its end
    OPEN_DEFINITION = _OPEN_DEFINITION  # it ended inside a definition, which waits for its ';'


def _shown(text):
    # Control characters, and bytes that were no UTF-8, as \xNN: the text is
    # the program's, and a traceback writes it to a terminal.
    out = []
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))
        elif code < 0x20 or 0x7F <= code < 0xA0:
            out.append("\\x%02x" % code)
        else:
            out.append(ch)
    return "".join(out)


def _text(pointer, length):
    return ctypes.string_at(pointer, length).decode("utf-8", "surrogateescape")


@dataclasses.dataclass(frozen=True)
class Origin:
    """Where an element of a user word's body was written: a token of the
    definition of `word`, in the statements the session was given."""
    word: str
    statement: int
    offset: int
    length: int


def _origins(array, count):
    return [Origin(_text(array[i].word, array[i].word_length), array[i].statement,
                   array[i].offset, array[i].length) for i in range(count)]


class Error(Exception):
    """An error of the program: its kind (a number of mirvel.h's mirvel_kind,
    and its name), the message for users, and the token it arose at: the
    statement, the byte offset and length, and in a program file
    (Session.run_file) the line and the column in characters, from 1; 0 and 0
    elsewhere. For an error inside a user word when the session keeps
    origins, `origins` holds the origins of the element that failed,
    innermost first.

    `message` is the text as the library gives it, bytes that were no UTF-8
    kept as surrogates; str() escapes its control characters."""

    def __init__(self, kind, message, statement, offset, length, line=0, column=0, origins=()):
        super().__init__(kind, message, statement, offset, length, line, column)
        self.kind = kind
        self.name = _kind_name(kind).decode("ascii")
        self.message = message
        self.statement = statement
        self.offset = offset
        self.length = length
        self.line = line
        self.column = column
        self.origins = list(origins)

    def __str__(self):
        return _shown(self.message)

    @staticmethod
    def _take(handle):
        try:
            length = ctypes.c_size_t()
            text = ctypes.string_at(_error_message(handle, ctypes.byref(length)), length.value)
            at = _Position()
            _error_position(handle, ctypes.byref(at))
            count = ctypes.c_size_t()
            origins = _origins(_error_origins(handle, ctypes.byref(count)), count.value)
            return Error(_error_kind(handle), text.decode("utf-8", "surrogateescape"),
                         at.statement, at.offset, at.length, at.line, at.column, origins)
        finally:
            _error_free(handle)


_STEP_KINDS = {1: "number", 2: "built-in", 3: "definition", 4: "unsimplified", 5: "host word"}


@dataclasses.dataclass(frozen=True)
class Step:
    """One step of a traced run, just after it ran. `kind` is "number"
    (`value`), "built-in", "definition" or "host word" (`name`); `stack` the values after
    it, bottom first; `origins` where it was written, innermost first (empty
    at the top level); statement, offset and length the top-level token;
    `error` the kind's name when it failed (the run's last step), with `message`."""
    kind: str
    value: int
    name: str
    stack: list
    origins: list
    statement: int
    offset: int
    length: int
    error: str = None
    message: str = None

    @staticmethod
    def _from(step):
        s = step.contents
        return Step(_STEP_KINDS.get(s.kind, "unknown"), s.value,
                    _text(s.name, s.name_length) if s.name else "",
                    s.stack[:s.depth] if s.depth else [], _origins(s.origins, s.origin_count),
                    s.statement, s.offset, s.length,
                    _kind_name(s.error_kind).decode("ascii") if s.error_kind else None,
                    s.error_message.decode("utf-8", "surrogateescape") if s.error_kind else None)


def _checked(status):
    if status == _NO_MEMORY:
        raise MemoryError("mirvel: out of memory; the session is unusable")
    if status == _BUSY:
        raise RuntimeError("mirvel: a host word of the session is running and may not change it")
    return status


def _word(function, takes, leaves):
    """The C function of a host word that calls `function`."""

    def call(_context, values_in, values_out, handle):
        # Nothing may leave through the C frames below: every exception,
        # KeyboardInterrupt too, becomes the word's failure.
        try:
            result = function(*[values_in[i] for i in range(takes)])
            if leaves == 1 and not isinstance(result, (list, tuple)):
                result = [result]
            elif result is None:
                result = []
            result = list(result)
            if len(result) != leaves:
                raise ValueError("returned %d values, not %d" % (len(result), leaves))
            for i, value in enumerate(result):
                values_out[i] = _int16(value)
            return _DONE
        except BaseException as e:  # noqa: B036 (see above)
            text = ("%s: %s" % (type(e).__name__, e) if str(e) else type(e).__name__)
            data = text.encode("utf-8", "surrogateescape")
            return _word_fail(handle, data, len(data))

    return _word_fn(call)


def _int16(value):
    value = int(value)
    if not -32768 <= value <= 32767:
        raise OverflowError("%d is no 16-bit value" % value)
    return value


class Session:
    """A program given one statement at a time: a stack, the words defined so
    far and any definition left open, kept from one run to the next. An error
    (raised as mirvel.Error) ends its statement, not the session."""

    def __init__(self, limits=None):
        c_limits = (limits or Limits())._to_c()
        self._tracer = None
        self._trace_error = None
        self._handle = _new(ctypes.byref(c_limits))
        if not self._handle:
            raise MemoryError("mirvel: out of memory")
        # The C functions of the host words, which must live as long as the
        # session and its copies do: every one ever defined, since words
        # defined before a redefinition keep calling the old.
        self._words = []

    def close(self, _free=_free):
        """Frees the session; it may not be used after."""
        # _free is bound here, as the module's globals may be gone when a
        # session is collected at the interpreter's exit.
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            _free(handle)

    __del__ = close

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _h(self):
        if not self._handle:
            raise ValueError("the session is closed")
        return self._handle

    def run(self, statement):
        """Runs one statement (str, as UTF-8, or bytes): Outcome.DONE, or
        Outcome.OPEN_DEFINITION when it ended inside a definition. Offsets of
        errors count the statement's bytes."""
        data = statement.encode("utf-8") if isinstance(statement, str) else bytes(statement)
        return self._ran(_run, data)

    def _ran(self, function, data):
        # An exception of the trace's callback comes out here, from the error
        # of the run it stopped.
        error = _error_p()
        self._trace_error = None
        status = _checked(function(self._h(), data, len(data), ctypes.byref(error)))
        raised, self._trace_error = self._trace_error, None
        if status == _FAILED:
            failure = Error._take(error)
            if raised is not None:
                raise raised from failure
            raise failure
        return Outcome(status)

    def run_file(self, text):
        """Runs a program file's text (str, as UTF-8, or bytes) as one
        statement, read as the program mirvel reads its files: comments, a
        first #! line and a byte-order mark left out. Returns as run() does;
        an Error carries the line and column, and text that is no program
        file (invalid UTF-8, a NUL byte, a comment left open) raises one of
        kind InvalidUtf8, NulByte or UnclosedComment without running."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        return self._ran(_run_file, data)

    def keep_origins(self, max_bytes=DEFAULT_ORIGIN_BYTES):
        """From now on keeps where each element of every word defined came
        from, in at most `max_bytes`, so that an Error inside a word has its
        origins and a traced Step its own; 0 forgets them."""
        _checked(_keep_origins(self._h(), max_bytes))

    def trace(self, callback):
        """From the next run on, calls callback(Step) after each step; None
        ends the tracing. An exception the callback raises stops the run and
        is raised from run(). The callback must not run the session."""
        if callback is None:
            self._tracer = None
            _checked(_trace(self._h(), _TraceFn(), None))
            return

        def step(_context, c_step):
            if self._trace_error is not None:
                return
            try:
                callback(Step._from(c_step))
            except BaseException as e:  # handed to run(), which raises it
                self._trace_error = e
                _request_stop(self._handle)

        self._tracer = _TraceFn(step)  # kept, as the library calls it later
        _checked(_trace(self._h(), self._tracer, None))

    def finish(self):
        """The input has ended: a definition still open is an error."""
        error = _error_p()
        if _checked(_finish(self._h(), ctypes.byref(error))) == _FAILED:
            raise Error._take(error)

    def discard_definition(self):
        """Forgets a definition left open."""
        _discard(self._h())

    def request_stop(self):
        """Stops the run in progress (from another thread) before its next
        top-level element, with an Error of kind Interrupted; a request made
        while no run is in progress is dropped."""
        _request_stop(self._h())

    def __len__(self):
        return _depth(self._h())

    @property
    def stack(self):
        """The values, bottom first, as a list; assign a list to replace them."""
        handle = self._h()
        n = _depth(handle)
        values = (ctypes.c_int16 * n)()
        _read(handle, 0, values, n)
        return list(values)

    @stack.setter
    def stack(self, values):
        values = [_int16(v) for v in values]
        array = (ctypes.c_int16 * len(values))(*values)
        if _checked(_set_stack(self._h(), array, len(values))) == _STACK_FULL:
            raise OverflowError("more values than the limit max_stack_values")

    def push(self, value):
        if _checked(_push(self._h(), _int16(value))) == _STACK_FULL:
            raise OverflowError("the stack holds max_stack_values values already")

    def pop(self):
        value = ctypes.c_int16()
        if _checked(_pop(self._h(), ctypes.byref(value))) == _STACK_EMPTY:
            raise IndexError("pop from an empty stack")
        return value.value

    @property
    def limits(self):
        """The limits of the session's runs; assign Limits to change them
        from the next run on."""
        c_limits = _Limits()
        _get_limits(self._h(), ctypes.byref(c_limits))
        return Limits._from_c(c_limits)

    @limits.setter
    def limits(self, limits):
        _checked(_set_limits(self._h(), ctypes.byref(limits._to_c())))

    def copy(self):
        """A snapshot: a new session holding what this one holds, going on
        apart from it."""
        copy = Session.__new__(Session)
        copy._handle = _copy(self._h())
        if not copy._handle:
            raise MemoryError("mirvel: out of memory")
        copy._words = list(self._words)
        return copy

    def define(self, name, takes, leaves, function):
        """Gives the language the word `name`, a host word: `function` gets
        the `takes` values it takes, bottom first, as ints, and returns the
        `leaves` values it leaves: None for none, an int for one, a sequence
        for more, each a 16-bit value. An exception it raises fails the word
        (an Error of kind HostError, with the exception as its message), with
        the stack as it was. The values taken and the room for those left are
        checked before the call. A definition that uses the word keeps it
        even if `name` is defined again; a copy of the session holds it too.
        While it runs, the session refuses to be changed (RuntimeError, or an
        Error of kind ReentrantCall from run()).

        Raises ValueError when the name is not lowercase letters a to z or is
        a built-in's, a count passes MAX_WORD_VALUES, or the session holds
        max_dictionary_elements elements already."""
        data = name.encode("utf-8")
        if not 0 <= takes <= MAX_WORD_VALUES or not 0 <= leaves <= MAX_WORD_VALUES:
            raise ValueError("a host word takes and leaves at most %d values" % MAX_WORD_VALUES)
        c_function = _word(function, takes, leaves)
        status = _checked(_define(self._h(), data, len(data), takes, leaves, c_function, None))
        if status == _REFUSED:
            raise ValueError("mirvel: the host word %s is refused: a name is lowercase letters, a "
                             "to z, that no built-in spells, and the session must have room for "
                             "it" % _shown(repr(name)))
        self._words.append(c_function)

    def is_host_word(self, name):
        """Whether `name` holds a host word, as define() left it."""
        data = name.encode("utf-8")
        return bool(_is_host_word(self._h(), data, len(data)))
