#!/usr/bin/env python3
"""Fails when a test file could take another file's file-local name for its own.

Each test executable's files compile together, a few to one unit (cmake/tobrel.cmake), so the
helpers, constants, types and using-directives a file declares at namespace scope, and the macros
it leaves defined, are seen by the files after it in the unit. Most clashes then fail the compile
(two definitions of one type or constant), but two functions of one name become one overload set,
and a test may call the other file's helper without a word from the compiler. Which files share a
unit depends on their order and count, so every pair of files of one executable is checked:

- a name declared at namespace scope in two files (the same using-declaration or namespace alias
  in both is fine);
- a function of one file called without qualification in another;
- a macro one file leaves defined whose name appears in another;
- a using-directive one file has and another lacks, where the other calls without qualification a
  function the directive's namespace declares (from the headers under src/ and tests/);
- a project header one file includes and another does not, where the other calls one of its
  functions from within its namespace, or writes `name::` where the header's namespace `name`
  would be found first (`testing::` inside tobrel::images meaning tobrel::testing, once
  tobrel::images::testing is declared).

Fix a clash by renaming the helper, or compile the file on its own (NO_UNITY in tobrel_test).
Usage: check-unity-names.py BUILD_DIR (it reads BUILD_DIR/unity_groups.txt, written by configure).
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|\S")
KEYWORDS = {
    "alignas", "auto", "bool", "char", "class", "const", "constexpr", "consteval", "constinit",
    "decltype", "double", "enum", "explicit", "extern", "float", "friend", "inline", "int", "long",
    "mutable", "noexcept", "operator", "return", "short", "signed", "static", "static_assert",
    "struct", "template", "thread_local", "typedef", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "namespace", "final", "override", "requires", "sizeof", "this",
    "true", "false", "nullptr", "new", "delete", "if", "else", "for", "while", "do", "switch",
    "case", "default", "break", "continue", "try", "catch", "throw", "co_await", "co_return",
}
# GoogleTest's macros that define a test or suite: their names clash loudly (a second definition).
MATCHERS = re.compile(r"(MATCHER|ACTION)(_P\d*)?$")


def strip(text):
    """The text without comments, string and character literals; line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i)
            end = ")" + text[i + 2:k] + '"'
            j = text.find(end, k)
            j = n if j < 0 else j + len(end)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


class File:
    """What one file declares at namespace scope, the macros it leaves, and what it calls."""

    def __init__(self, path):
        self.path = path
        self.names = {}  # name -> (kind, what a using/alias names or None, qualified name)
        self.directives = set()  # namespaces named by file-scope using-directives
        self.macros = set()  # left defined at the end
        self.namespaces = {}  # namespace path -> names declared there (for headers)
        self.scoped_calls = set()  # (identifier called without qualification, namespace path there)
        self.scoped_quals = set()  # (identifier before '::', namespace path where it is written)
        code, text = [], open(path, encoding="utf-8").read()
        self.includes = re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M)
        for line in strip(text).replace("\\\n", " ").split("\n"):
            d = re.match(r"\s*#\s*(define|undef)\s+(\w+)", line)
            if d:
                (self.macros.add if d.group(1) == "define" else self.macros.discard)(d.group(2))
            if not line.lstrip().startswith("#"):
                code.append(line)
        self.tokens = TOKEN.findall("\n".join(code))
        self.identifiers = {t for t in self.tokens if t[0].isalpha() or t[0] == "_"}
        self.walk()
        self.calls = {n for n, _ in self.scoped_calls}

    def note_calls(self, scope, start, end):
        toks, path = self.tokens, "::".join(s for s in scope if s)
        for i in range(start, min(end, len(toks) - 1)):
            t = toks[i]
            if (t[0].isalpha() or t[0] == "_") and toks[i + 1] in ("(", "::") and t not in KEYWORDS:
                if i == 0 or toks[i - 1] not in (".", "->", "::", "~"):
                    (self.scoped_calls if toks[i + 1] == "(" else self.scoped_quals).add((t, path))

    def declare(self, scope, name, kind, text=None):
        """text: what a using-declaration or alias names (the same one in two files is fine)."""
        if name and name not in KEYWORDS:
            path = "::".join(s for s in scope if s)
            qualified = (path + "::" if path else "") + name
            if kind == "using":
                qualified = text.replace("using ", "", 1).replace(" ", "").lstrip(":")
            self.names.setdefault(name, (kind, text, qualified))
            self.namespaces.setdefault(path, set()).add(name)

    def walk(self):
        toks, i, scope, stmt = self.tokens, 0, [], []
        while i < len(toks):
            t = toks[i]
            self.note_calls(scope, i, i + 1)
            if t == "}":
                if scope:
                    scope.pop()
                stmt = []
                i += 1
            elif t == "{":
                head = [x for x in stmt if x != "inline"]
                if head[:1] == ["namespace"]:
                    scope.append("::".join(x for x in head[1:] if x != "::"))  # "" is the anonymous one
                    stmt = []
                    i += 1
                elif head[:1] == ["extern"]:
                    scope.append("")
                    stmt = []
                    i += 1
                else:
                    start, i = i, self.skip(i)
                    self.note_calls(scope, start, i)
                    if self.statement(scope, stmt, body=True):
                        stmt = []
                    else:
                        stmt.append("{}")
            elif t == ";":
                self.statement(scope, stmt, body=False)
                stmt = []
                i += 1
            else:
                stmt.append(t)
                i += 1

    def skip(self, i):
        depth = 0
        while i < len(self.tokens):
            depth += {"{": 1, "}": -1}.get(self.tokens[i], 0)
            i += 1
            if depth == 0:
                break
        return i

    def statement(self, scope, s, body):
        """Records the declaration s (ended by ';' or, with body, by a brace block); returns True
        when the block ended it (a function's or a type's body, not an initializer)."""
        if s[:1] == ["template"]:  # template <...>: drop the parameter list
            depth, k = 0, 1
            while k < len(s):
                depth += {"<": 1, ">": -1}.get(s[k], 0)
                k += 1
                if depth == 0:
                    break
            s = s[k:]
        s = [x for x in s if x not in ("static", "inline", "constexpr", "const", "extern", "thread_local")]
        if not s:
            return body
        if s[0] == "using":
            if len(s) > 1 and s[1] == "namespace":
                self.directives.add("".join(s[2:]))
            elif "=" in s:
                self.declare(scope, s[1], "alias", " ".join(s[s.index("=") + 1:]).lstrip(": "))
            else:
                self.declare(scope, s[-1], "using", " ".join(s))
            return True
        if s[0] == "namespace" and "=" in s:  # namespace alias
            self.declare(scope, s[1], "alias", " ".join(s[s.index("=") + 1:]).lstrip(": "))
            return True
        if s[0] in ("static_assert", "typedef") or s[0].startswith("INSTANTIATE_") or s[0] == "friend":
            if s[0] == "typedef":
                self.declare(scope, s[-1], "alias", " ".join(s))
            return body
        paren = s.index("(") if "(" in s else len(s)
        eq = s.index("=") if "=" in s else len(s)
        for k, x in enumerate(s[:min(paren, eq)]):
            if x in ("struct", "class", "union", "enum"):
                rest = [y for y in s[k + 1:] if y not in ("class", "struct")]
                if rest and (rest[0][0].isalpha() or rest[0][0] == "_") and (body or len(rest) > 1):
                    self.declare(scope, rest[0], "type")  # not a bare forward declaration
                return True
        if eq < paren or paren == len(s):  # a variable
            names = [y for y in s[:eq] if y[0].isalpha() or y[0] == "_"]
            if names and s[eq - 1] != "]" or len(names) > 1:
                k = eq - 1
                while k >= 0 and s[k] in ("]", "{}") or (k >= 0 and not (s[k][0].isalpha() or s[k][0] == "_")):
                    k -= 1
                if k >= 0 and (k == 0 or s[k - 1] != "::"):
                    self.declare(scope, s[k], "variable")
            return False
        name = s[paren - 1] if paren > 0 else ""
        if MATCHERS.match(name):  # MATCHER_P(Name, ...): functions named Name
            self.declare(scope, s[paren + 1], "function")
            return body
        if paren >= 2 and s[paren - 2] == "operator":
            name = "operator" + name
        elif paren >= 3 and "operator" in s[paren - 3:paren - 1]:
            name = "operator" + "".join(s[s.index("operator") + 1:paren])
        if name.isupper() or name in ("TEST", "TEST_F", "TEST_P", "TYPED_TEST"):  # a macro's use
            return body
        if paren >= 2 and s[paren - 2] == "::":  # a member defined out of its class
            return body
        self.declare(scope, name, "function")
        return body


HEADERS = {}


def header(path):
    if path not in HEADERS:
        HEADERS[path] = File(path)
    return HEADERS[path]


def project_headers(f):
    """The project headers a file includes, directly or through others."""
    seen, todo = set(), [f]
    while todo:
        g = todo.pop()
        for inc in g.includes:
            for base in (os.path.dirname(g.path), os.path.join(ROOT, "src"), os.path.join(ROOT, "tests")):
                path = os.path.normpath(os.path.join(base, inc))
                if os.path.isfile(path):
                    if path not in seen:
                        seen.add(path)
                        todo.append(header(path))
                    break
    return seen


def within(at, ns):
    return at == ns or at.startswith(ns + "::")


def headers():
    """What the headers under src/ and tests/ declare: namespace path -> its function names, and
    every qualified name (a file's definition of one of these is not file-local)."""
    by_namespace, qualified = {}, set()
    for top in ("src", "tests"):
        for d, _, files in os.walk(os.path.join(ROOT, top)):
            for f in files:
                if f.endswith(".h"):
                    h = header(os.path.join(d, f))
                    for ns, names in h.namespaces.items():
                        functions = {n for n in names if h.names[n][0] == "function"}
                        by_namespace.setdefault(ns, set()).update(functions)
                    qualified.update(v[2] for v in h.names.values())
    return by_namespace, qualified


def check(target, files, namespaces, shared):
    problems, pairs = [], set()
    for a in files:
        # A header's names (a definition of one, a using-declaration naming one) are every file's.
        local = {n: v for n, v in a.names.items() if v[2] not in shared}
        for b in files:
            if a is b:
                continue
            ra, rb = os.path.relpath(a.path, ROOT), os.path.relpath(b.path, ROOT)
            for n in sorted(set(local) & set(b.names)):
                if local[n][:2] != b.names[n][:2] or local[n][0] not in ("using", "alias"):
                    first, second = sorted((ra, rb))
                    if (n, first, second) not in pairs:
                        pairs.add((n, first, second))
                        problems.append(f"{target}: '{n}' is declared in both {first} and {second}")
            for n in sorted(a.macros & b.identifiers):
                problems.append(f"{target}: macro {n} of {ra} appears in {rb}")
            for n in sorted(b.calls - set(b.names)):
                if n in local and local[n][0] == "function":
                    problems.append(f"{target}: {rb} calls '{n}', a function of {ra}")
            for ns in sorted(a.directives - b.directives):
                if ns.endswith("literals"):  # only literal operators
                    continue
                found = namespaces.get(ns.lstrip(":"), set())
                # Calls inside the namespace (or one within it) find its names already.
                calls = {n for n, at in b.scoped_calls if at != ns and not at.startswith(ns + "::")}
                for n in sorted((calls - set(b.names)) & found):
                    problems.append(f"{target}: {rb} calls '{n}', which {ra}'s 'using namespace {ns}' brings in")
        # The headers only A includes: their functions and namespaces are seen in B too, where
        # a call or a qualified name written inside their namespace could now find them.
        for b in files:
            if a is b:
                continue
            rb = os.path.relpath(b.path, ROOT)
            known = set(b.namespaces).union(*(HEADERS[h].namespaces for h in b.headers))
            for h in sorted(a.headers - b.headers):
                hf, rh = HEADERS[h], os.path.relpath(h, ROOT)
                for ns, names in hf.namespaces.items():
                    functions = {n for n in names if hf.names[n][0] == "function"}
                    for n, at in sorted(b.scoped_calls):
                        if n in functions and (within(at, ns) or ns in b.directives):
                            problems.append(f"{target}: {rb} calls '{n}', which {rh} (not included there) declares")
                    if ns and ns not in known:  # a namespace B's own headers open is B's too
                        parent, _, last = ns.rpartition("::")
                        for n, at in sorted(b.scoped_quals):
                            if n == last and parent and within(at, parent):
                                problems.append(f"{target}: {rb} writes '{n}::', which {rh}'s namespace {ns} (not included there) would be")
    return sorted(set(problems), key=problems.index)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    groups = []
    with open(os.path.join(sys.argv[1], "unity_groups.txt"), encoding="utf-8") as f:
        for line in f:
            if line.strip():
                target, sources = line.rstrip("\n").split("\t")
                groups.append((target, sources.split(";")))
    namespaces, shared = headers()
    problems, parsed = [], {}
    for target, sources in groups:
        files = [parsed.setdefault(s, File(s)) for s in sources]
        for f in files:
            f.headers = project_headers(f)
        problems += check(target, files, namespaces, shared)
    for p in problems:
        print(p)
    count = sum(len(s) for _, s in groups)
    if problems:
        print(f"unity names: {len(problems)} clashes in {count} files of {len(groups)} test executables "
              "(rename the helper, or NO_UNITY in tobrel_test)")
        return 1
    print(f"unity names: no clashes in {count} files of {len(groups)} test executables")
    return 0


if __name__ == "__main__":
    sys.exit(main())
