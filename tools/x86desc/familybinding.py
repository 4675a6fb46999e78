"""Hand-written families bound method by method, the same way for both clients: a folder
holds one module per family (file name = family name), each with

  HEADER                       the include path of the header that holds its code
  body(method, operand_class)  the C++ statement(s) of that method's definition, or None
                               when the method is not of this family

The interpreter's handler families live in families/ (handlerfamilies.py), the IR builder
families in irfamilies/ (ir.py).
"""

import importlib.util
import os


# The families already read, by (folder, module prefix): the generator asks for them at every
# binding, and a family's module holds only its tables and its body().
_loaded = {}


def load(folder, module_prefix):
    """(name, module) of every family in folder, by name."""
    key = (folder, module_prefix)
    if key not in _loaded:
        _loaded[key] = read(folder, module_prefix)
    return list(_loaded[key])


def read(folder, module_prefix):
    found = []
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".py") or entry.startswith("_"):
            continue
        name = entry[:-len(".py")]
        source = importlib.util.spec_from_file_location(module_prefix + name, os.path.join(folder, entry))
        module = importlib.util.module_from_spec(source)
        source.loader.exec_module(module)
        found.append((name, module))
    return found


def bind(found, pairs):
    """{(method, class): (family, body)} for the (method, class) pairs the families bind,
    and the list of (family, method, class) pairs bound more than once."""
    bound = {}
    twice = []
    for name, module in found:
        for method, cls in pairs:
            body = module.body(method, cls)
            if body is None:
                continue
            if (method, cls) in bound:
                twice.append((name, method, cls))
            else:
                bound[(method, cls)] = (name, body)
    return bound, twice


def check(found, pairs, excluded, expect):
    """A method bound once, by one family, for every class it serves; none of `excluded`
    (name -> why it may not be bound); every family names its header and binds a method."""
    bound, twice = bind(found, pairs)
    for name, method, cls in twice:
        expect(False, "a method is bound by one family", None, "%s(%s) again in %s" % (method, cls, name))
    for (method, cls), (name, _) in bound.items():
        for why, methods in excluded.items():
            expect(method not in methods, why, None, "%s in %s" % (method, name))
    bound_methods = {m for m, _ in bound}
    for method, cls in pairs:
        expect(method not in bound_methods or (method, cls) in bound,
               "a family binds a method for every class it serves", None, "%s(%s)" % (method, cls))
    for name, module in found:
        expect(isinstance(getattr(module, "HEADER", None), str), "a family names its header", None, name)
        expect(any(family == name for family, _ in bound.values()), "every family binds a method", None, name)
