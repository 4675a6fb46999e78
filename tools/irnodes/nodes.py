"""The IR node catalogue: one row per node class, the rows kept in one module per family
(family_*.py, read in name order).

Each row gives the class's name, its base, its ExpressionType, data kind and size code, its
operands and immediates (by role), its lookup, its extras, its possible-bits rule, its value
(the semantics the reference evaluator runs), its builders and its generator. generate.py
turns the rows into the node classes, the GenericExpressionInterface builders of the plain
rows, the catalogue table, the evaluator's semantics and the code generator's registration;
later classes are added here as rows.

Lookups:
  SHARED       looked up in the sharing table, entered when new
  EITHER       shared, and also found with its first two operands exchanged (commutative)
  NEW          a new node every call (stores, loads, barriers, branches)
  CONSTANT     the IR's constant map, never the sharing table
  PROJECTION   a result node of a multi-result node, made beside it

Extras: fp and vec (register kind 1 and 2), fault (the builder takes a may-fault argument),
store, load, list (appended to the LoadStoreArray), live (counted at creation), root (made a
root), constant (the constant flag); for stores narrow (the stored value loses a masking or
extending node first), prune (earlier stores the new one overwrites are removed first) and
offset (the displacement is added into the address; the store keeps no immediate). For loads
offset means the same, and forward that the builder first asks load forwarding for the value.

Possible-bits rules: None keeps all ones; 'truth' (a truth value), 'rule' (the class's own
rule), 'constant' (the value zero-extended), 'load' (the load rule).

Values are C++ expressions over the evaluator's 64-bit operand words a, b, c, d, the 128-bit
operand values A, B, C and the immediates k (immediate 0), k1 and k2; the helpers are those of the
evaluator's semantics header. Memory classes give ('store', bytes, form) or ('load', bytes,
form) instead, form 'plain', 'reversed', 'single', 'singleReversed', 'vector' or 'vectorPairs';
'barrier' does nothing; 'special'
classes are valued by the evaluator itself (register reads and definitions, vector constants,
atomics, multi-result nodes); 'none' classes have no value here (lowered later, or no caller).
A multi-result class may give ('results', [one expression per result]) over its operands
instead; its plain builder then makes the result nodes beside it.

Class words and operations: words lists the declarations of a class's own words (after the
words every node has; the node slot grows to hold them), overrides the declarations of the
virtual operations the class overrides, whose bodies are written by hand beside the class's
family (for example "BasicBlock* getTrueDest()"; a generate override comes from the generator
column alone, own()). "void rewrite()" names no virtual: it says the class has a rewrite,
written by hand as rewrite(Class*) beside its family in src/irBuilders/rewrites, which
rewriteNode finds by the class's catalogue row.

Instructions: a class whose code is one host instruction names its row of tools/ppcdesc
(instruction="vaddubm"); the generator writes its generate from the row's emitter, the
operands in instruction order (vA, vB, vC; a one-operand class's operand is vB) and the
immediate in the row's immediate field, cut to the field's width by the emitter.

Lowerings: a class whose rewrite turns it, in place, into one class with the same two operands
names it (becomes=("VectorAdd8Expr", SAME) or EXCHANGED, operand 0 then the old operand 1);
the generator writes the rewrite.

Generators: the generator column says where a node's code is planted, so that a class's
generator is found from its row alone. ("IntegerGenerates", "plantAdd") names the file
(IntegerGenerates.cpp, below src/codeGenerator) and the function in it (a C++ expression,
{class} standing for the class's name) that plants the code; the table registering the file's
generators is generated from the rows that name it. own("RegisterNodes") says the class
overrides generate in RegisterNodes.cpp (below src/irManager), for the classes whose code is
nothing or a report even where no back end is linked. LOWERED says the class's rewrite always
replaces its nodes before code generation. An instruction class's generator is its row's
emitter (VectorGenerates), a class lowered with becomes= is LOWERED; every other class names
its generator, or the generator stops. UNIMPLEMENTED and UNIMPLEMENTED_64 report reaching a
class that no node should bring to code generation (UnimplementedGenerates).
`generate.py --where CLASS` prints the file and the function.

Builders: by default one, create<Class>, built from the row. A builder given as
('createX', 'hook') is written by hand (a fold or a special step before or after the
protocol); ('createX', (1, 0)) passes the arguments to the operand places in that order.
A builder given as ('createX', 'atomic') is the locked read-modify-write shape: it takes the
row's operands, address first, and the size code, and makes a new node on the cropped address,
sized by the caller, made a root in program order and marked as one that may fault.
"""

SHARED, EITHER, NEW, CONSTANT, PROJECTION = "shared", "either", "new", "constant", "projection"
SAME, EXCHANGED = "same", "exchanged"

ROWS = []


# The generator column's values beside a (file, function) pair: a class that reaches no
# generator, and a class whose own generate (written by hand beside its family) plants its code.
LOWERED = "lowered"
OWN = "own"


def own(stem):
    """The class's own generate, written in the file stem.cpp of src/irManager."""
    return (OWN, stem)
UNIMPLEMENTED = ("UnimplementedGenerates", "reportUnimplemented<{class}, NODE_GENERATES>")
UNIMPLEMENTED_64 = ("UnimplementedGenerates", "reportUnimplemented<{class}, NODE_GENERATES_64>")


def row(name, base, type_, kind, size, operands, imms, lookup, extras="", mask=None, value=None, builders=None,
        words=(), overrides=(), instruction=None, becomes=None, generator=None):
    overrides = list(overrides) + (["void rewrite()"] if becomes else [])
    if isinstance(generator, tuple) and generator[0] == OWN:
        overrides.append("void generate()")
    ROWS.append(dict(name=name, base=base, type=type_, kind=kind, size=size, operands=operands.split(),
                     imms=imms.split(), lookup=lookup, extras=set(extras.split()), mask=mask, value=value,
                     builders=builders, words=list(words), overrides=overrides, instruction=instruction,
                     becomes=becomes, generator=generator))


def lowered(names):
    """Marks the named rows (defined earlier) as lowered by rewrites of their own: they gain a
    rewrite operation and reach no generator."""
    by_name = {r["name"]: r for r in ROWS}
    for name in names:
        by_name[name]["overrides"].append("void rewrite()")
        by_name[name]["generator"] = LOWERED


# Ranges of ExpressionTypes that one family fills completely, one class per number:
# (first, last, family). The generator refuses a number used twice or left out in a range.
NUMBERED_RANGES = []


def numbered(first, last, family):
    NUMBERED_RANGES.append((first, last, family))


def hook(name, parameters=None, thunk=None):
    """A hand-written builder; parameters and thunk give its C++ parameters after IR* and the
    arguments the tests' thunk passes (from o, the operands, and k, the immediates) where
    they differ from the row's."""
    return (name, "hook", parameters, thunk)


# ExpressionTypes whose nodes are never entered in the sharing table: constants, loads and
# register reads have their own tables or are never shared.
UNSHAREABLE_TYPES = [83, 87, 89, 91, 92, 94, 95, 366]


def load_families():
    """Runs every family module (family_*.py beside this file) in name order; each adds its
    rows with row(). A family of classes lives in a module of its own."""
    import glob
    import importlib
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "family_*.py"))):
        importlib.import_module(os.path.splitext(os.path.basename(path))[0])


load_families()
