#!/usr/bin/env python3
"""Holds what a shared libmirvel exports to the public API its headers declare.

    exports.py LIBRARY INCLUDE_DIR CLANG NODE

The public API is every function, member function and variable that the
headers in INCLUDE_DIR declare in namespace mirvel (outside mirvel::detail),
or as mirvel_* in C, reachable through public access alone, and do not
define: inline functions, templates and defaulted or deleted members are
compiled by each program that uses them. CLANG (a clang++ that reads
libstdc++'s <expected>) lists them with their mangled names from an AST dump;
nm lists what LIBRARY exports. The two sets must be equal, and every export
must belong to the version node NODE: a name missing from the exports is a
public function the version script leaves out, an extra one a private member
or a standard library internal that gets through.
"""

import json
import os
import re
import subprocess
import sys

FUNCTIONS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
             "CXXConversionDecl"}


def ast(clang, include_dir):
    """The top-level declarations whose names mention mirvel, as JSON objects."""
    headers = ["mirvel/mirvel.hpp"]
    if os.path.exists(os.path.join(include_dir, "mirvel", "mirvel.h")):
        headers.append("mirvel/mirvel.h")
    source = "".join(f'#include "{h}"\n' for h in headers)
    dump = subprocess.run(
        [clang, "-std=c++23", "-fsyntax-only", "-I", include_dir, "-Xclang", "-ast-dump=json",
         "-Xclang", "-ast-dump-filter=mirvel", "-x", "c++", "-"],
        input=source, capture_output=True, text=True, check=True).stdout
    decoder = json.JSONDecoder()
    at, nodes = 0, []
    while True:
        while at < len(dump) and dump[at].isspace():
            at += 1
        if at == len(dump):
            return nodes
        node, at = decoder.raw_decode(dump, at)
        nodes.append(node)


def has_body(node):
    return any(child.get("kind") == "CompoundStmt" for child in node.get("inner", []))


def declared(nodes):
    """mangled name -> (readable name, whether some declaration defines it inline)."""
    found = {}

    def note(node, name, public):
        mangled = node.get("mangledName")
        if not mangled or node.get("isImplicit"):
            return
        inline = (has_body(node) or node.get("inline") or node.get("constexpr")
                  or node.get("explicitlyDefaulted") or node.get("explicitlyDeleted")
                  or node.get("kind") == "VarDecl" and (node.get("init") is not None
                                                         or node.get("storageClass") == "static"))
        old_name, old_inline, old_public = found.get(mangled, (name, False, False))
        found[mangled] = (old_name, old_inline or bool(inline), old_public or public)

    def walk(node, scope, public):
        kind = node.get("kind")
        name = node.get("name", "")
        if kind == "NamespaceDecl":
            if not name or name == "detail":
                return
            for child in node.get("inner", []):
                walk(child, scope + [name], public)
        elif kind in ("CXXRecordDecl", "ClassTemplateDecl"):
            if kind == "ClassTemplateDecl" or not node.get("completeDefinition"):
                return
            access = "private" if node.get("tagUsed") == "class" else "public"
            for child in node.get("inner", []):
                if child.get("kind") == "AccessSpecDecl":
                    access = child["access"]
                elif child.get("kind") == "FriendDecl":
                    # A friend function belongs to the namespace, whatever the section.
                    for friend in child.get("inner", []):
                        if friend.get("kind") == "FunctionDecl":
                            note(friend, "::".join(scope + [friend["name"]]), True)
                elif not child.get("isImplicit"):
                    walk(child, scope + [name], public and access == "public")
        elif kind in FUNCTIONS or kind == "VarDecl":
            note(node, "::".join(scope + [name]), public)

    for node in nodes:
        kind, name = node.get("kind"), node.get("name", "")
        if kind == "NamespaceDecl" and name == "mirvel":
            walk(node, [], True)
        elif kind in ("FunctionDecl", "VarDecl") and name.startswith("mirvel_"):
            note(node, name, True)  # the C API
    return found


def exported(library):
    """name -> version node of every symbol LIBRARY defines in its dynamic table."""
    table = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True,
                           text=True, check=True).stdout
    symbols = {}
    for line in table.splitlines():
        fields = line.split()
        if len(fields) < 3 or fields[1] == "A":  # A: the version node's own symbol
            continue
        name, _, node = fields[2].partition("@")
        symbols[name] = node.lstrip("@")
    return symbols


def one_form(mangled):
    """Constructors and destructors are exported in two forms (complete and
    base object, C1/C2 and D1/D2) that the headers declare as one."""
    return re.sub(r"([CD])2E", r"\g<1>1E", mangled, count=1)


def main():
    library, include_dir, clang, node = sys.argv[1:5]
    if not clang or clang.endswith("-NOTFOUND"):
        print("skipped: no clang++ to read the headers")
        return 0
    headers = declared(ast(clang, include_dir))
    api = {one_form(m): name for m, (name, inline, public) in headers.items()
           if public and not inline}
    private = {one_form(m): name for m, (name, inline, public) in headers.items() if not public}
    symbols = exported(library)
    forms = {}
    for name in symbols:
        forms.setdefault(one_form(name), []).append(name)

    missing = sorted(api[m] + "  " + m for m in api if m not in forms)
    extra = sorted(private.get(m, "?") + "  " + m for m in forms if m not in api)
    unversioned = sorted(n + "@" + v for n, v in symbols.items() if v != node)
    for title, names in (("public but not exported (the version script leaves them out)", missing),
                         ("exported but not public API", extra),
                         ("exported outside the version node " + node, unversioned)):
        if names:
            print(f"{library}: {title}:", *names, sep="\n  ")
    if missing or extra or unversioned:
        return 1
    print(f"{os.path.basename(library)}: {len(symbols)} symbols at {node}, the {len(api)} "
          "functions of the public API (the two forms of a constructor or destructor as one)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
