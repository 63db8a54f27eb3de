// The OpenQASM 2.x / 3 grammar (Boost Spirit Qi) and the parse driver.
//
// This is the only translation unit that includes Spirit: it is heavy to
// compile, so nothing else includes it. The grammar is scannerless; between
// tokens the skipper consumes white space, block comments and line comments.
// Line comments at statement boundaries (and before the version line) are read
// by the `comment` rule first, with a skipper that leaves them alone, so they
// are still recorded as comment statements / leading comments.
//
// No rule has an expectation point: a rule either matches or fails silently
// and gives its position back. Every message comes from a semantic action, as
// an exception that the driver catches.
#include "qasm/qasm_to_circ.h"

#include <boost/phoenix.hpp>
#include <boost/spirit/include/qi.hpp>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "qasm/semantic_actions.h"

namespace qasm {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;
using Iterator = std::string::const_iterator;

// Builds the text of the exception that EnterNesting throws once the nesting counter passes
// kMaxParseNesting.
std::string ParseNestingMessage() {
  return "Expression nesting exceeds the supported depth of " + std::to_string(kMaxParseNesting) + ".";
}

/// White space, block comments and line comments.
struct QasmSkipper : qi::grammar<Iterator> {
  // At each skip point Qi tries `start` repeatedly until it fails, so one pass removes any run of
  // spaces and comments, in any order.
  QasmSkipper() : QasmSkipper::base_type(start) {
    block = qi::lit("/*") >> *(qi::char_ - qi::lit("*/")) >> qi::lit("*/");
    // The newline is optional, so a line comment on the last line of a file with no final newline
    // is still skipped.
    line = qi::lit("//") >> *(qi::char_ - qi::eol) >> -qi::eol;
    start = qi::standard::space | block | line;
  }
  qi::rule<Iterator> start, block, line;
};

namespace {

// Small adapters between rule attributes and the semantic actions.
struct MakeCondOp {
  // Used by condOp: the register name, the compared integer and the guarded operation, in the
  // order the rule reads them.
  CondOp operator()(const std::string& reg, int value, const QoperationStatement& s) const {
    return CondOp{reg, value, s};
  }
};
struct MakeMeasureOperands {
  // Takes the qubit first; measureAssignOp passes its operands swapped, because `c = measure q`
  // names the bit first.
  MeasureOperands operator()(const Operand& qubit, const Operand& bit) const { return MeasureOperands{qubit, bit}; }
};
struct MakeCxCall {
  // The rule's attribute order is name, control, target; CXGateCall takes control and target
  // before the name.
  CXGateCall operator()(const std::string& n, const Operand& c, const Operand& t) const { return CXGateCall{c, t, n}; }
};
struct MakeUCall {
  UGateCall operator()(char n, const std::vector<Expression>& p, const Operand& t) const {
    // The name arrives as the single character that char_("uU") matched ('u' or 'U') and becomes a
    // one-character string.
    return UGateCall{p, t, std::string(1, n)};
  }
};
struct MakeSimpleCall {
  SimpleGateCall operator()(const std::string& n, const std::vector<Operand>& ops) const {
    return SimpleGateCall{n, ops};
  }
};
struct MakeExpCall {
  ExpGateCall operator()(const std::string& n, const std::vector<Expression>& p,
                         const boost::optional<std::vector<Operand>>& ops) const {
    // An absent operand list becomes an empty vector, so "rx(0.5)" with no operands still yields a
    // call record.
    return ExpGateCall{n, p, ops ? *ops : std::vector<Operand>()};
  }
  ExpGateCall operator()(const std::string& n, const std::vector<Expression>& p,
                         const std::vector<Operand>& ops) const {
    // Accepts the operand list already unwrapped; it builds the same record as the optional form.
    return ExpGateCall{n, p, ops};
  }
};
// Matches only a literal outside the double range (pass stays true only
// then), giving HUGE_VAL above it and zero or a subnormal below it; every
// other literal is left to the real-number parser.
struct OutOfRangeReal {
  double operator()(const boost::iterator_range<Iterator>& text, bool& pass) const {
    // strtod reads the C locale's decimal point, which the interpreter never
    // changes for numbers.
    errno = 0;
    // Copied into a std::string because strtod needs a terminated C string. No end pointer is
    // needed, since out_of_range_real has already matched the whole literal.
    const double value = std::strtod(std::string(text.begin(), text.end()).c_str(), nullptr);
    // For example, "1e400" sets ERANGE and keeps the match, giving HUGE_VAL. "1.5e3" leaves errno
    // at 0, so pass is false and `real` reads it next.
    pass = errno == ERANGE;
    return value;
  }
};
struct MakeModifier {
  // Only invMod uses this: a modifier with no expression, whose two remaining fields are fixed at
  // 0.0 and 1.
  ModifierType operator()(ModifierKind kind) const { return ModifierType{kind, 0.0, 1}; }
};
struct BracedAdapter {
  AddCondQopBracedExpr action;
  // has_else is true only when a whole else block was read. An absent else therefore reaches the
  // action as an empty optional, while `else {}` reaches it as a present but empty block.
  std::vector<QoperationStatement> operator()(const CondHead& head, const std::vector<QoperationStatement>& if_block,
                                              bool has_else, const std::vector<QoperationStatement>& else_block) const {
    boost::optional<std::vector<QoperationStatement>> e;
    if (has_else) e = else_block;
    return action(head, if_block, e);
  }
};

}  // namespace

// The functors are built from members of the TranslatorState and the grammar keeps a reference to
// it in `s`, so that state must outlive the grammar.
class QasmGrammar : public qi::grammar<Iterator, Program(), QasmSkipper> {
 public:
  explicit QasmGrammar(TranslatorState& st)
      : QasmGrammar::base_type(program, "program"),
        s(st),
        version_fn(MakeSupportedVersionExpr{st.isQasm3}),
        comment_fn(AddCommentExpr{}),
        decl_fn(AddDeclarationExpr{}),
        qreg_fn(AddQregExpr(st.qubitCounter, st.quantumRegisters, st.declarations)),
        creg_fn(AddCregExpr(st.bitCounter, st.classicalRegisters, st.declarations)),
        measure_fn(AddMeasureExpr(st.classicalRegisters, st.quantumRegisters)),
        reset_fn(AddResetExpr(st.quantumRegisters)),
        barrier_fn(AddBarrierExpr(st.quantumRegisters)),
        make_delay_fn(MakeDelayExpr{st.variables}),
        delay_fn(AddDelayExpr(st.quantumRegisters)),
        gate_decl_fn(AddGateDeclExpr(st.gateDefinitions, st.declarations)),
        opaque_fn(AddOpaqueDeclExpr(st.opaqueGates, st.declarations)),
        input_fn(AddInputDeclExpr(st.inputNames, st.declarations, st.inputBindings, st.variables)),
        cond_qop_fn(AddCondQopExpr(st.classicalRegisters)),
        braced_fn(BracedAdapter{AddCondQopBracedExpr(st.classicalRegisters)}),
        mod_gate_fn(AddModifiedGateExpr(st.quantumRegisters, st.gateDefinitions, st.variables)),
        reject_qasm3_fn(RejectQasm3OnlyGateExpr(st.gateDefinitions)),
        ctrl_fn(MakeCtrlModifierExpression{st.variables}),
        pow_fn(MakePowModifierExpression{st.variables}) {
    using phx::push_back;
    using qi::_1;
    using qi::_2;
    using qi::_3;
    using qi::_a;
    using qi::_b;
    using qi::_c;
    using qi::_d;
    using qi::_val;
    using qi::eps;
    using qi::int_;
    using qi::lexeme;
    using qi::lit;
    using qi::uint_;
    namespace ascii = qi::standard;

    // A lazy reference: every eps(q3) reads the current value of s.isQasm3 when it is tried. Any
    // change the semantic actions make to it during a parse therefore affects the alternatives
    // tried on the text after it.
    auto q3 = phx::cref(s.isQasm3);
    // One white-space character, used inside lexeme after keywords. "qreg q[2]" matches, but
    // "qregq[2]" does not match "qreg".
    ws = ascii::space;
    // Used as !idchar after a keyword, so that a keyword is not matched as the prefix of a longer
    // name.
    idchar = qi::char_("a-zA-Z0-9_");

    // Delay units mapped to a factor, e.g. "ms" gives 0.001. The matched value reaches
    // make_delay_fn as an optional that is empty when no unit is written.
    timeUnits.add("ns", 1e-9)("us", 1e-6)("ms", 0.001)("s", 1.0)("dt", -1.0);
    // Gate names that qasm2RejectedGate refuses in OpenQASM 2 text; each value is the name itself,
    // which is passed to reject_qasm3_fn.
    qasm3OnlyGates.add("phase", "phase")("cphase", "cphase")("gphase", "gphase");
    // The value is the message that unsupportedConstruct hands to reject_unsupported_fn. The
    // keyword must not be followed by an identifier character, so "fork q;" is not taken as "for".
    unsupportedKeywords.add("for", "OpenQASM 3 'for' loops are not supported.")(
        "while", "OpenQASM 3 'while' loops are not supported.")(
        "def", "OpenQASM 3 subroutine definitions ('def') are not supported.")(
        "let", "OpenQASM 3 register aliases ('let') are not supported.")(
        "duration", "OpenQASM 3 duration declarations ('duration') are not supported.")(
        "box", "OpenQASM 3 box blocks ('box') are not supported.")(
        "array", "OpenQASM 3 array declarations ('array') are not supported.")(
        "output", "OpenQASM 3 output declarations ('output') are not supported.")(
        "const", "OpenQASM 3 constant declarations ('const') are not supported.")(
        "extern", "OpenQASM 3 external subroutines ('extern') are not supported.")(
        "stretch", "OpenQASM 3 stretch declarations ('stretch') are not supported.")(
        "pragma", "OpenQASM 3 pragma statements are not supported.")(
        "defcal", "OpenQASM 3 calibration definitions ('defcal') are not supported.");

    // ---- lexical elements ----
    identifier = lexeme[((eps(q3) >> qi::char_("a-zA-Z_")) | qi::char_("a-z")) >> *qi::char_("a-zA-Z0-9_")];
    // Used only as part of the inner skipper of `comment`.
    block_comment = lit("/*") >> *(qi::char_ - lit("*/")) >> lit("*/");
    comment = qi::skip(ascii::space | block_comment)[lexeme[lit("//") >> *(qi::char_ - qi::eol) >> -qi::eol]];
    // Needs at least one character and has no escapes, so `include "";` fails the include rule.
    quoted_string = lexeme[lit('"') >> +(qi::char_ - '"') >> lit('"')];

    // ---- program layout ----
    program = leadingComments[phx::bind(&Program::comments, _val) = _1] >>
              -version[phx::bind(&Program::version, _val) = _1] >>
              includeList[phx::bind(&Program::includes, _val) = _1] >>
              statements[phx::bind(&Program::statements, _val) = _1];
    // Comments before the version line; each one's text is appended to Program::comments.
    leadingComments = *(comment[push_back(_val, _1)]);
    // "OPENQASM" must be followed by white space. The number is inside lexeme, so "2.0" gives _a=2
    // and _b=0, and "3" gives _a=3 with _b empty. version_fn runs only when the ';' matches.
    version = lexeme[lit("OPENQASM") >> ws] >> lexeme[uint_[_a = _1] >> -(lit('.') >> uint_[_b = _1])] >>
              lit(';')[_val = version_fn(_a, _b)];
    includeList = *(include[push_back(_val, _1)]);
    // include_fn sees the quoted path only after the closing ';' has matched.
    include = lexeme[lit("include") >> ws] >> quoted_string[_a = _1] >> lit(';')[_val = include_fn(_a)];
    // A braced if is tried first; its result is a vector, which is spliced into the list so that
    // one block can add many statements. If it fails, as it always does in OpenQASM 2, `statement`
    // is tried and the plain condOp form remains.
    statements = *(condOpBraced[phx::insert(_val, phx::end(_val), phx::begin(_1), phx::end(_1))] |
                   statement[push_back(_val, _1)]);

    // ---- statements ----
    statement = comment[_val = comment_fn(_1)] | decl[_val = decl_fn(_1)] | opaque[_val = opaque_fn(_1)] |
                condOp[_val = cond_qop_fn(_1)] | gatedeclfull[_val = gate_decl_fn(_1)] | inputdecl[_val = _1] |
                unsupportedConstruct | qop[_val = _1];
    // OpenQASM 3 only; the action receives the matched keyword's message.
    unsupportedConstruct = eps(q3) >> lexeme[unsupportedKeywords[_a = _1] >> !idchar][reject_unsupported_fn(_a)];

    // ---- declarations ----
    decl = (qregdecl | cregdecl | qubitdecl | bitdecl)[_val = _1] >> lit(';');
    // "qreg q[5]" passes ("q", 5) to qreg_fn. The action fires when the indexed name matches,
    // before decl checks for the ';'.
    qregdecl = lexeme[lit("qreg") >> ws] >> indexedId[_val = qreg_fn(_1)];
    cregdecl = lexeme[lit("creg") >> ws] >> indexedId[_val = creg_fn(_1)];
    // OpenQASM 3 only. "qubit[3] q" declares size 3, and "qubit q" declares size 1. Only the bare
    // form needs white space after the keyword, and the bracketed form allows spaces around "[3]".
    qubitdecl =
        eps(q3) >>
        ((lit("qubit") >> lit('[') >> int_[_a = _1] >> lit(']') >> identifier[_val = qreg_fn(make_idx(_1, _a))]) |
         (lexeme[lit("qubit") >> ws] >> identifier[_val = qreg_fn(make_idx(_1, 1))]));
    // The same two forms as qubitdecl, handed to creg_fn.
    bitdecl = eps(q3) >>
              ((lit("bit") >> lit('[') >> int_[_a = _1] >> lit(']') >> identifier[_val = creg_fn(make_idx(_1, _a))]) |
               (lexeme[lit("bit") >> ws] >> identifier[_val = creg_fn(make_idx(_1, 1))]));
    // "input float[64] theta;" gives _a="float", _b=64 and _c="theta". The width is optional and
    // stays empty when omitted. The result is already a statement, so `statement` takes it as is.
    inputdecl = eps(q3) >> lexeme[lit("input") >> ws] >> inputType[_a = _1] >>
                -(lit('[') >> int_[_b = _1] >> lit(']')) >> identifier[_c = _1] >>
                lit(';')[_val = input_fn(_a, _b, _c)];
    // !idchar makes the type end at a non-identifier character, so "floaty" is not read as
    // "float".
    inputType = lexeme[(qi::string("float") | qi::string("int") | qi::string("uint") | qi::string("bool") |
                        qi::string("angle")) >>
                       !idchar];

    // ---- gate and opaque declarations ----
    param_part = (lit('(') >> idList >> lit(')'))[_val = _1] | (lit('(') >> lit(')')) | eps;
    // "opaque g(a,b) q0,q1;". param_part leaves the parameter names empty for "()" or when no
    // parentheses are written.
    opaque = lexeme[lit("opaque") >> ws] >> identifier[phx::bind(&GateSignature::name, _val) = _1] >>
             param_part[phx::bind(&GateSignature::paramNames, _val) = _1] >>
             idList[phx::bind(&GateSignature::qubitNames, _val) = _1] >> lit(';');
    // Reads only the header up to '{'; gatedeclfull reads the body and the closing brace.
    gatedecl = lexeme[lit("gate") >> ws] >> identifier[phx::bind(&GateSignature::name, _val) = _1] >>
               param_part[phx::bind(&GateSignature::paramNames, _val) = _1] >>
               idList[phx::bind(&GateSignature::qubitNames, _val) = _1] >> lit('{');
    // Body operations are appended one by one until '}' is reached.
    gatedeclfull = gatedecl[phx::bind(&GateDefinition::signature, _val) = _1] >>
                   *(gatedeclop[push_back(phx::bind(&GateDefinition::body, _val), _1)]) >> lit('}');
    // The barrier comes before uop so that "barrier a,b;" is not read as a gate named barrier.
    // gateBodyModifier comes last, and its only effect is its action.
    gatedeclop = simplebarrier[_val = _1] | (uop >> lit(';'))[_val = _1] | gateBodyModifier;
    // Inside a gate body the barrier operands are plain names, without indices.
    simplebarrier = (lexeme[lit("barrier") >> ws] >> idList >> lit(';'))[_val = _1];
    // The action runs on the first modifier read. modifier is OpenQASM 3 only, so in version 2
    // text this rule never matches.
    gateBodyModifier = +(modifier[reject_body_modifier_fn(_1)]);

    // ---- conditions ----
    condOp =
        (lit("if") >> lit('(') >> identifier >> lit("==") >> int_ >> lit(')') >> qop)[_val = make_cond_op(_1, _2, _3)];
    // OpenQASM 3 only. The locals are _a, the head; _b, the if block; _c, set only after a
    // complete else block; and _d, the else block. Each block holds only qops, not declarations or
    // nested ifs.
    condOpBraced = eps(q3) >> lit("if") >> lit('(') >> condHead[_a = _1] >> lit(')') >> lit('{') >>
                   *(qop[push_back(_b, _1)]) >> lit('}') >>
                   -(lit("else") >> lit('{') >> *(qop[push_back(_d, _1)]) >> lit('}') >> eps[_c = true]) >>
                   eps[_val = braced_fn(_a, _b, _c, _d)];
    // The register form is tried first. In "c[0] && !c[1]" it fails at '[', and the && list of bit
    // tests is read instead.
    condHead = (identifier >> lit("==") >> int_)[_val = reg_head_fn(_1, _2)] |
               (condBitTest % lit("&&"))[_val = bit_head_fn(_1)];
    // A leading '!' makes the test expect false; a bare bit expects true.
    condBitTest = (lit('!') >> indexedId)[_val = bit_test_fn(_1, false)] | indexedId[_val = bit_test_fn(_1, true)];

    // ---- quantum operations ----
    qop = (measureOp[_val = measure_fn(_1)] | measureAssignOp[_val = measure_fn(_1)] | measureNoTarget |
           resetOp[_val = reset_fn(_1)] | barrierOp[_val = barrier_fn(_1)] | delayOp[_val = delay_fn(_1)] |
           modifiedUop[_val = mod_gate_fn(_1)]) >>
          lit(';');
    // "measure q[0] -> c[0]".
    measureOp = (lexeme[lit("measure") >> ws] >> argument >> lit("->") >> argument)[_val = make_measure(_1, _2)];
    // OpenQASM 3 assignment form "c[0] = measure q[0]". The operands are swapped so that the qubit
    // comes first.
    measureAssignOp =
        (eps(q3) >> argument >> lit('=') >> lexeme[lit("measure") >> ws] >> argument)[_val = make_measure(_2, _1)];
    // Tried after both target forms, so it only sees a measure that has no "->" target.
    measureNoTarget = (lexeme[lit("measure") >> ws] >> argument)[reject_measure_fn(_1)];
    resetOp = (lexeme[lit("reset") >> ws] >> argument)[_val = _1];
    // The second alternative accepts a bare "barrier" with no operands, in OpenQASM 3 only.
    barrierOp = (lexeme[lit("barrier") >> ws] >> mixedList)[_val = _1] | (eps(q3) >> lexeme[lit("barrier") >> !idchar]);
    // "delay" must be followed by white space, '[' or '('; the bracket is only looked at, not
    // consumed. In "delay[2us] q[0];", _a holds 2 and _b holds 1e-6, and make_delay_fn receives
    // them with the operand list.
    delayOp = lexeme[lit("delay") >> (ws | &lit('[') | &lit('('))] >>
              ((lit('[') >> expression[_a = _1] >> -(timeUnits[_b = _1]) >> lit(']')) |
               (lit('(') >> expression[_a = _1] >> -(timeUnits[_b = _1]) >> lit(')'))) >>
              mixedList[_val = make_delay_fn(_a, _b, _1)];

    // ---- gate calls and modifiers ----
    modifiedUop = modifiers[phx::bind(&ModifiedGateCall::modifiers, _val) = _1] >>
                  uop[phx::bind(&ModifiedGateCall::call, _val) = _1];
    // Zero or more modifiers, so a plain gate call is a ModifiedGateCall with an empty list.
    modifiers = *(modifier[push_back(_val, _1)]);
    // OpenQASM 3 only.
    modifier = eps(q3) >> (ctrlMod | negctrlMod | invMod | powMod)[_val = _1];
    // "ctrl @" leaves _a empty and "ctrl(2) @" sets it. ctrl_fn receives the kind and that
    // optional.
    ctrlMod = lit("ctrl") >> -(lit('(') >> expression[_a = _1] >> lit(')')) >>
              lit('@')[_val = ctrl_fn(phx::val(ModifierKind::Ctrl), _a)];
    negctrlMod = lit("negctrl") >> -(lit('(') >> expression[_a = _1] >> lit(')')) >>
                 lit('@')[_val = ctrl_fn(phx::val(ModifierKind::Negctrl), _a)];
    invMod = (lit("inv") >> lit('@'))[_val = make_modifier(phx::val(ModifierKind::Inv))];
    // The exponent is required: "pow(2) @".
    powMod = (lit("pow") >> lit('(') >> expression >> lit(')') >> lit('@'))[_val = pow_fn(_1)];

    // Order matters. The rejected names come first, so that "phase" in version 2 text gets its own
    // message rather than being read as a user gate. cx and u come before the general calls so
    // that they become their dedicated records.
    uop = qasm2RejectedGate | cxgateCall[_val = _1] | ugateCall[_val = _1] | gatecall[_val = _1];
    // The rejection runs inside eps, so it happens as part of matching.
    qasm2RejectedGate = eps(!q3) >> lexeme[qasm3OnlyGates[_a = _1] >> !idchar] >> eps(reject_qasm3_fn(_a));
    // !lit(',') makes this rule require exactly two operands. "cx a,b,c" fails here and falls
    // through to gatecall.
    cxgateCall = (lexeme[(qi::string("cx") | qi::string("CX")) >> ws] >> argument >> lit(',') >> argument >>
                  !lit(','))[_val = make_cx(_1, _2, _3)];
    // One character then '(': "u1(0.1) q" fails at '1' and is read as a named call. !lit(',')
    // sends "u(...) a,b" to expGatecall.
    ugateCall =
        (qi::char_("uU") >> lit('(') >> expList >> lit(')') >> argument >> !lit(','))[_val = make_u(_1, _2, _3)];
    gatecall = simpleGatecall[_val = _1] | expGatecall[_val = _1];
    // The optional "()" has no attribute, so _2 is the operand list. "rx(0.5) q" fails here and is
    // read by expGatecall.
    simpleGatecall = (identifier >> -(lit('(') >> lit(')')) >> mixedList)[_val = make_simple(_1, _2)];
    expGatecall = (identifier >> lit('(') >> expList >> lit(')') >> -mixedList)[_val = make_exp(_1, _2, _3)];

    // ---- operands ----
    argument = indexedId[_val = _1] | identifier[_val = _1];
    indexedId = (identifier >> lit('[') >> int_ >> lit(']'))[_val = make_idx(_1, _2)];
    mixedList = argument[push_back(_val, _1)] % lit(',');
    idList = identifier[push_back(_val, _1)] % lit(',');
    expList = expression[push_back(_val, _1)] % lit(',');

    // ---- expressions ----
    // Every cycle of the expression rules passes through `unary` (parentheses,
    // signs, powers) or `xor_operand` (the right-recursive XOR chain), and only
    // these two count the depth: one level of parentheses counts once. Text
    // nested deeper than kMaxParseNesting is refused before the recursion can
    // exhaust the stack.
    expression = additive[_val = _1] >> -(eps(q3) >> lit('^') >> xor_operand[_val = make_bin(phx::val('X'), _val, _1)]);
    // The counter rises on entry and falls on both paths. On success it falls after the
    // expression; on failure it falls and then !eps fails the rule, so the count stays balanced.
    // "a ^ b ^ c" nests to the right, as a ^ (b ^ c).
    xor_operand = eps[phx::bind(&QasmGrammar::EnterNesting, this)] >>
                  ((expression[_val = _1] >> eps[phx::bind(&QasmGrammar::LeaveNesting, this)]) |
                   (eps[phx::bind(&QasmGrammar::LeaveNesting, this)] >> !eps));
    // The loop folds from the left: "1-2-3" becomes (1-2)-3.
    additive = product[_val = _1] >> *((lit('+') >> product[_val = make_bin(phx::val('+'), _val, _1)]) |
                                       (lit('-') >> product[_val = make_bin(phx::val('-'), _val, _1)]));
    product = unary[_val = _1] >> *((lit('*') >> unary[_val = make_bin(phx::val('*'), _val, _1)]) |
                                    (lit('/') >> unary[_val = make_bin(phx::val('/'), _val, _1)]));
    // Uses the same balanced counting as xor_operand. Each unary entered adds one level, so "--x"
    // uses two levels.
    unary = eps[phx::bind(&QasmGrammar::EnterNesting, this)] >>
            ((unary_body[_val = _1] >> eps[phx::bind(&QasmGrammar::LeaveNesting, this)]) |
             (eps[phx::bind(&QasmGrammar::LeaveNesting, this)] >> !eps));
    unary_body = (lit('+') >> unary[_val = make_un(phx::val('+'), _1)]) |
                 (lit('-') >> unary[_val = make_un(phx::val('-'), _1)]) | factor2[_val = _1];
    // The right operand is a unary, so powers nest to the right: 2**3**2 is 2**(3**2). "-2**2"
    // becomes -(2**2). OpenQASM 3 writes the power as "**" and version 2 as '^'; both build op
    // '^', while XOR uses 'X'.
    factor2 = factor[_val = _1] >> -((eps(q3) >> lit("**") >> unary[_val = make_bin(phx::val('^'), _val, _1)]) |
                                     (eps(!q3) >> lit('^') >> unary[_val = make_bin(phx::val('^'), _val, _1)]));
    // A group is tried first, then constants, then a function name followed by a group. A bare
    // "sin" with no group falls through to a variable.
    factor = group[_val = _1] | constant[_val = _1] | (funcName >> group)[_val = make_fn(_1, _2)] |
             identifier[_val = make_var(_1)];
    // The parentheses add no level themselves; the unary that contains them counts once.
    group = lit('(') >> expression[_val = _1] >> lit(')');
    // The out-of-range form is tried first, so "1e400" becomes one infinite constant. `real` is
    // unsigned, and signs come from unary_body.
    constant = out_of_range_real[_val = make_const(_1)] | real[_val = make_const(_1)] |
               lit("pi")[_val = make_const(phx::val(3.141592653589793))];
    // The real-number parser stops before an exponent beyond the double
    // range, leaving text that reads as garbage; such a literal is still a
    // number (infinite, or zero below the range), so that an overflowing
    // parameter is refused as non-finite instead of as unread text.
    out_of_range_real =
        lexeme[qi::raw[((+qi::digit >> -(lit('.') >> *qi::digit)) | (lit('.') >> +qi::digit)) >> qi::char_("eE") >>
                       -qi::char_("+-") >> +qi::digit]][_val = out_of_range(_1, qi::_pass)];
    // The matched name is kept as the string passed to make_fn.
    funcName = qi::string("sin") | qi::string("cos") | qi::string("tan") | qi::string("exp") | qi::string("ln") |
               qi::string("sqrt");
  }

  /// Clears the nesting counter; the driver calls it before every parse (an
  /// exception may have left it raised).
  void ResetNesting() { nesting = 0; }

 private:
  void EnterNesting() {
    // With the limit at 200, the 201st nested entry throws. The exception leaves phrase_parse and
    // is caught in Parse.
    if (++nesting > kMaxParseNesting) throw std::invalid_argument(ParseNestingMessage());
  }
  void LeaveNesting() { --nesting; }

  TranslatorState& s;
  // The current count of open unary and xor_operand levels.
  int nesting = 0;

  // Lazy function wrappers: calling one inside a semantic action builds a call that runs when the
  // rule matches.
  phx::function<MakeSupportedVersionExpr> version_fn;
  phx::function<ValidateIncludeExpr> include_fn;
  phx::function<AddCommentExpr> comment_fn;
  phx::function<AddDeclarationExpr> decl_fn;
  phx::function<AddQregExpr> qreg_fn;
  phx::function<AddCregExpr> creg_fn;
  phx::function<AddMeasureExpr> measure_fn;
  phx::function<AddResetExpr> reset_fn;
  phx::function<AddBarrierExpr> barrier_fn;
  phx::function<MakeDelayExpr> make_delay_fn;
  phx::function<AddDelayExpr> delay_fn;
  phx::function<AddGateDeclExpr> gate_decl_fn;
  phx::function<AddOpaqueDeclExpr> opaque_fn;
  phx::function<AddInputDeclExpr> input_fn;
  phx::function<AddCondQopExpr> cond_qop_fn;
  phx::function<BracedAdapter> braced_fn;
  phx::function<AddModifiedGateExpr> mod_gate_fn;
  phx::function<RejectQasm3OnlyGateExpr> reject_qasm3_fn;
  phx::function<RejectGateBodyModifierExpr> reject_body_modifier_fn;
  phx::function<RejectMeasureWithoutTargetExpr> reject_measure_fn;
  phx::function<RejectUnsupportedConstructExpr> reject_unsupported_fn;
  phx::function<MakeCtrlModifierExpression> ctrl_fn;
  phx::function<MakePowModifierExpression> pow_fn;
  phx::function<MakeConstantExpression> make_const;
  phx::function<MakeVariableExpression> make_var;
  phx::function<MakeFunctionExpression> make_fn;
  phx::function<MakeUnaryExpression> make_un;
  phx::function<MakeBinaryExpression> make_bin;
  phx::function<MakeIndexedIdExpression> make_idx;
  phx::function<MakeCondBitTestExpression> bit_test_fn;
  phx::function<MakeRegCondHeadExpression> reg_head_fn;
  phx::function<MakeBitCondHeadExpression> bit_head_fn;
  phx::function<MakeCondOp> make_cond_op;
  phx::function<MakeMeasureOperands> make_measure;
  phx::function<MakeCxCall> make_cx;
  phx::function<MakeUCall> make_u;
  phx::function<MakeSimpleCall> make_simple;
  phx::function<MakeExpCall> make_exp;
  phx::function<MakeModifier> make_modifier;

  qi::symbols<char, double> timeUnits;
  qi::symbols<char, std::string> qasm3OnlyGates;
  qi::symbols<char, std::string> unsupportedKeywords;
  // Unsigned: the sign of a number is handled by the unary rules.
  qi::real_parser<double, qi::ureal_policies<double>> real;
  qi::rule<Iterator, double(), QasmSkipper> out_of_range_real;
  phx::function<OutOfRangeReal> out_of_range;

  // These rules have no skipper, so nothing is skipped inside them and each is read as one token.
  qi::rule<Iterator> ws, idchar, block_comment;
  qi::rule<Iterator, std::string()> identifier, quoted_string;
  // Declared with the skipper type: a rule without one would pre-skip with the
  // caller's skipper, which eats line comments before this rule can see them.
  qi::rule<Iterator, std::string(), QasmSkipper> comment;

  qi::rule<Iterator, Program(), QasmSkipper> program;
  qi::rule<Iterator, std::vector<std::string>(), QasmSkipper> leadingComments, includeList;
  // The locals hold the major number and the optional minor number.
  qi::rule<Iterator, double(), QasmSkipper, qi::locals<unsigned, boost::optional<unsigned>>> version;
  qi::rule<Iterator, std::string(), QasmSkipper, qi::locals<std::string>> include;
  qi::rule<Iterator, std::vector<QoperationStatement>(), QasmSkipper> statements;
  qi::rule<Iterator, QoperationStatement(), QasmSkipper> statement, qop;
  qi::rule<Iterator, QasmSkipper, qi::locals<std::string>> unsupportedConstruct;

  qi::rule<Iterator, IndexedId(), QasmSkipper> decl, qregdecl, cregdecl;
  qi::rule<Iterator, IndexedId(), QasmSkipper, qi::locals<int>> qubitdecl, bitdecl;
  // The locals hold the type, the optional width and the name.
  qi::rule<Iterator, QoperationStatement(), QasmSkipper, qi::locals<std::string, boost::optional<int>, std::string>>
      inputdecl;
  qi::rule<Iterator, std::string(), QasmSkipper> inputType;

  qi::rule<Iterator, std::vector<std::string>(), QasmSkipper> param_part, simplebarrier, idList;
  qi::rule<Iterator, GateSignature(), QasmSkipper> opaque, gatedecl;
  qi::rule<Iterator, GateDefinition(), QasmSkipper> gatedeclfull;
  qi::rule<Iterator, GateBodyOp(), QasmSkipper> gatedeclop;
  qi::rule<Iterator, QasmSkipper> gateBodyModifier, measureNoTarget;

  qi::rule<Iterator, CondOp(), QasmSkipper> condOp;
  qi::rule<Iterator, std::vector<QoperationStatement>(), QasmSkipper,
           qi::locals<CondHead, std::vector<QoperationStatement>, bool, std::vector<QoperationStatement>>>
      condOpBraced;
  qi::rule<Iterator, CondHead(), QasmSkipper> condHead;
  qi::rule<Iterator, CondBitTest(), QasmSkipper> condBitTest;

  qi::rule<Iterator, MeasureOperands(), QasmSkipper> measureOp, measureAssignOp;
  qi::rule<Iterator, Operand(), QasmSkipper> resetOp, argument;
  qi::rule<Iterator, std::vector<Operand>(), QasmSkipper> barrierOp, mixedList;
  // The locals hold the duration expression and the optional unit factor.
  qi::rule<Iterator, DelayValue(), QasmSkipper, qi::locals<Expression, boost::optional<double>>> delayOp;

  qi::rule<Iterator, ModifiedGateCall(), QasmSkipper> modifiedUop;
  qi::rule<Iterator, std::vector<ModifierType>(), QasmSkipper> modifiers;
  qi::rule<Iterator, ModifierType(), QasmSkipper> modifier, invMod, powMod;
  qi::rule<Iterator, ModifierType(), QasmSkipper, qi::locals<boost::optional<Expression>>> ctrlMod, negctrlMod;
  qi::rule<Iterator, GateCall(), QasmSkipper> uop;
  qi::rule<Iterator, QasmSkipper, qi::locals<std::string>> qasm2RejectedGate;
  qi::rule<Iterator, CXGateCall(), QasmSkipper> cxgateCall;
  qi::rule<Iterator, UGateCall(), QasmSkipper> ugateCall;
  qi::rule<Iterator, NamedGateCall(), QasmSkipper> gatecall;
  qi::rule<Iterator, SimpleGateCall(), QasmSkipper> simpleGatecall;
  qi::rule<Iterator, ExpGateCall(), QasmSkipper> expGatecall;
  qi::rule<Iterator, IndexedId(), QasmSkipper> indexedId;
  qi::rule<Iterator, std::vector<Expression>(), QasmSkipper> expList;

  qi::rule<Iterator, Expression(), QasmSkipper> expression, xor_operand, additive, product, unary, unary_body, factor2,
      factor, group, constant;
  qi::rule<Iterator, std::string(), QasmSkipper> funcName;
};

// ------------------------------------------------------------------ driver ----

template <typename Time>
QasmToCirc<Time>::QasmToCirc() : grammar(std::make_unique<QasmGrammar>(state)) {
  // Before the first translation, GetProgram reports version 0.0.
  program.version = 0.0;
}

// Defined here, where QasmGrammar is complete, as unique_ptr's deleter requires.
template <typename Time>
QasmToCirc<Time>::~QasmToCirc() = default;

template <typename Time>
void QasmToCirc<Time>::Reset() {
  state.Reset();
}

template <typename Time>
std::shared_ptr<Circuits::Circuit<Time>> QasmToCirc<Time>::ParseAndTranslate(const std::string& qasm) {
  // Everything from the previous call is cleared, so state, program and message never carry over.
  Reset();
  program.Clear();
  errorMessage.clear();
  failed = false;
  return Parse(qasm);
}

template <typename Time>
std::shared_ptr<Circuits::Circuit<Time>> QasmToCirc<Time>::ParseAndTranslateWithInputs(
    const std::string& qasm, const std::unordered_map<std::string, double>& inputs) {
  Reset();
  program.Clear();
  errorMessage.clear();
  failed = false;
  // Copying the map can throw, and the entry operations report failures instead of throwing. The
  // bindings are stored before parsing, since input_fn was given st.inputBindings.
  try {
    state.inputBindings = inputs;
  } catch (const std::exception& e) {
    failed = true;
    errorMessage = e.what();
    return nullptr;
  }
  return Parse(qasm);
}

template <typename Time>
std::shared_ptr<Circuits::Circuit<Time>> QasmToCirc<Time>::Parse(const std::string& qasm) {
  try {
    const std::string text = qasm;
    QasmSkipper skipper;
    // An exception from EnterNesting in an earlier parse may have left the counter raised.
    grammar->ResetNesting();
    Iterator first = text.begin();
    const Iterator last = text.end();
    // postskip consumes trailing white space and comments after the last statement, so that such
    // text still lets first reach last.
    const bool matched = qi::phrase_parse(first, last, *grammar, skipper, qi::skip_flag::postskip, program);
    // `statements` is a Kleene star and stops at the first text it cannot read. A match that
    // leaves text unread is therefore a failure, reported from that point.
    if (matched && first == last) {
      CheckInputBindings(state);
      return program.ToCircuit(state.opaqueGates, state.gateDefinitions);
    }
    failed = true;
    // The message is built from the unread remainder.
    errorMessage = DescribeUnparsedInput(std::string(first, last));
    return nullptr;
  } catch (const std::bad_alloc&) {
    // A failure to allocate is reported, never a crash, and in words.
    failed = true;
    errorMessage = "Not enough memory to parse and translate the OpenQASM program.";
    return nullptr;
  } catch (const std::exception& e) {
    failed = true;
    errorMessage = e.what();
    return nullptr;
  }
}

// This is the instantiation that the header's extern template refers to.
template class QasmToCirc<double>;

}  // namespace qasm
