// Feature resolution over small profiles built in the test: permissions,
// propagation of choices, triggers, access rules and the final check.

#include "feature_rules/features.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The profiles below name only the members that matter for each case; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvalis::core {
namespace {

// A short form of a feature for the tables below. Cases name fields with designated initializers,
// which C++ requires in declaration order, so moving a field here breaks the cases that use it. An
// unset permission means the feature asks for none.
struct F {
    std::string id;
    bool def = false;
    bool visible = true;
    std::optional<std::string> permission;
    std::vector<std::string> requires_ids;
    std::vector<std::string> conflicts;
    std::vector<Trigger> triggers;
};

// Keeps the order and any repeated ids of the specs, since one case depends on the same id
// appearing twice. The name is set to the id, so the expected error texts read the same whichever
// of the two they print.
std::vector<Feature> profile(std::vector<F> specs) {
    std::vector<Feature> out;
    for (auto& s : specs) {
        Feature f;
        f.id = s.id;
        f.name = s.id;
        f.default_on = s.def;
        f.access.visible = s.visible;
        f.access.permission = s.permission;
        f.requires_ids = s.requires_ids;
        f.conflicts = s.conflicts;
        f.triggers = s.triggers;
        out.push_back(std::move(f));
    }
    return out;
}

// These three helpers pair each trigger kind with the type of its value: text for a system or
// permission, a number for a Java version.
Trigger os(std::string v) { return {TriggerKind::Os, std::move(v)}; }
Trigger java(std::uint32_t v) { return {TriggerKind::JavaMajor, v}; }
Trigger perm(std::string v) { return {TriggerKind::Permission, std::move(v)}; }

// The defaults describe a player with no permissions and a profile without a version block, which
// counts as Java 0.
FeatureContext windows(PermissionSet held = {}, std::uint32_t java_major = 0) {
    return {"windows", std::move(held), java_major};
}

// Turns either outcome into one string so that a table can expect sets and errors alike. A set is
// put in brackets: "[]" is a success with nothing enabled, while an error appears as its bare
// text.
std::string show(const std::expected<EnabledSet, FeatureError>& r) {
    if (!r) return r.error().text();
    std::string out;
    for (const auto& id : *r) out += (out.empty() ? "" : ",") + id;
    return "[" + out + "]";
}

// Writes each choice as its id followed by + or -, so "a+,b-" means a is on and b is off. An id
// absent from the map does not appear, which is different from being off.
std::string show(const ChoiceMap& m) {
    std::string out;
    for (const auto& [id, on] : m) out += (out.empty() ? "" : ",") + id + (on ? "+" : "-");
    return out;
}

TEST(PermissionGranted, StarSuffixAndExactTexts) {
    struct Case {
        PermissionSet held;
        const char* required;
        bool granted;
    };
    // One matching entry in the held set is enough, and case counts. "a.*" covers "a" itself and
    // whatever starts with "a.", but not "ab". By the same rule ".*" has an empty stem: it grants
    // "" and ".x" but not "x". "**" is neither the lone star nor a dotted suffix, so it grants
    // nothing here.
    const Case cases[] = {
        {{"*"}, "anything", true}, {{"*"}, "", true},    {{"a.b"}, "a.b", true},      {{"a.b"}, "A.b", false},
        {{"a.b"}, "a.b.c", false}, {{"a.*"}, "a", true}, {{"a.*"}, "a.", true},       {{"a.*"}, "a.b.c", true},
        {{"a.*"}, "ab", false},    {{"a.*"}, "", false}, {{".*"}, "", true},          {{".*"}, ".x", true},
        {{".*"}, "x", false},      {{}, "a", false},     {{"b", "a.*"}, "a.z", true}, {{"**"}, "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(permission_granted(c.held, c.required), c.granted) << c.required;
}

// Starts from stored choices alone and checks what they switch on or off through requirements and
// conflicts; defaults, triggers and permissions play no part in these cases.
TEST(EffectiveChoices, PropagationFollowsTheStackOrder) {
    struct Case {
        const char* what;
        std::vector<F> features;
        ChoiceMap stored;
        const char* want;
    };
    // Stored offs act before stored ons. With a on, b off and a requiring b, the off first gives
    // a-,b-, then the on gives a+,b+. Among ons the later one wins: a puts its conflict b off,
    // then b puts a off, leaving a-,b+. A conflict works from whichever side lists it. A cycle of
    // requirements must still come to an end.
    const std::vector<Case> cases = {
        {"a requires b requires c",
         {{.id = "a", .requires_ids = {"b"}}, {.id = "b", .requires_ids = {"c"}}, {.id = "c"}},
         {{"a", true}},
         "a+,b+,c+"},
        {"false first, then true",
         {{.id = "a", .requires_ids = {"b"}}, {.id = "b"}},
         {{"a", true}, {"b", false}},
         "a+,b+"},
        {"b lists a as conflict", {{.id = "a"}, {.id = "b", .conflicts = {"a"}}}, {{"a", true}}, "a+,b-"},
        {"a lists b as conflict", {{.id = "a", .conflicts = {"b"}}, {.id = "b"}}, {{"a", true}}, "a+,b-"},
        {"later true wins", {{.id = "a", .conflicts = {"b"}}, {.id = "b"}}, {{"a", true}, {"b", true}}, "a-,b+"},
        {"required and in conflict ends on",
         {{.id = "a", .requires_ids = {"b"}, .conflicts = {"b"}}, {.id = "b"}},
         {{"a", true}},
         "a+,b+"},
        {"cycle of requires",
         {{.id = "a", .requires_ids = {"b"}}, {.id = "b", .requires_ids = {"a"}}},
         {{"b", true}},
         "a+,b+"},
        {"unknown stored ids dropped, unknown required kept",
         {{.id = "a", .requires_ids = {"x"}}},
         {{"a", true}, {"zz", true}},
         "a+,x+"},
        {"off switches off what requires it",
         {{.id = "a", .requires_ids = {"b"}}, {.id = "b"}},
         {{"b", false}},
         "a-,b-"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(effective_choices(profile(c.features), c.stored)), c.want) << c.what;
}

// Runs the whole resolution: propagated choices, defaults, triggers and access are combined, and
// the resulting set is then checked for missing requirements and conflicts.
TEST(ResolveFeatures, TheCasesOfTheRules) {
    struct Case {
        const char* what;
        std::vector<F> features;
        FeatureContext ctx;
        ChoiceMap stored;
        const char* want;
    };
    // For a visible feature a stored off beats both default and trigger. A hidden feature with
    // triggers follows only them, and one without triggers can still come on because another needs
    // it. Defaults and triggers do not propagate: a triggered t that conflicts with a chosen c
    // leaves c on, and the final check reports the pair. A feature both required and in conflict
    // ends on after propagation, so it too ends as a conflict error.
    const std::vector<Case> cases = {
        {"no features", {}, windows(), {}, "[]"},
        {"default on", {{.id = "a", .def = true}}, windows(), {}, "[a]"},
        {"default on, stored off", {{.id = "a", .def = true}}, windows(), {{"a", false}}, "[]"},
        {"os trigger", {{.id = "a", .triggers = {os("windows")}}}, windows(), {}, "[a]"},
        {"os trigger, stored off", {{.id = "a", .triggers = {os("windows")}}}, windows(), {{"a", false}}, "[]"},
        {"os trigger case differs", {{.id = "a", .triggers = {os("Windows")}}}, windows(), {}, "[]"},
        {"linux descriptor", {{.id = "a", .triggers = {os("linux")}}}, FeatureContext{"linux", {}, 0}, {}, "[a]"},
        {"hidden triggered ignores stored",
         {{.id = "h", .visible = false, .triggers = {os("windows")}}},
         windows(),
         {{"h", false}},
         "[h]"},
        {"hidden untriggered ignores stored true",
         {{.id = "h", .visible = false, .triggers = {os("mac")}}},
         windows(),
         {{"h", true}},
         "[]"},
        {"hidden without triggers follows propagation",
         {{.id = "a", .requires_ids = {"h"}}, {.id = "h", .visible = false}},
         windows(),
         {{"a", true}},
         "[a,h]"},
        {"java 17", {{.id = "j", .triggers = {java(17)}}}, windows({}, 17), {}, "[j]"},
        {"no version block is java 0",
         {{.id = "j", .triggers = {java(0)}}, {.id = "k", .triggers = {java(17)}}},
         windows(),
         {},
         "[j]"},
        {"permission trigger", {{.id = "p", .triggers = {perm("vip.x")}}}, windows({"vip.*"}), {}, "[p]"},
        {"access permission not granted",
         {{.id = "p", .def = true, .permission = "vip"}},
         windows({"other"}),
         {},
         "[]"},
        {"access permission, empty set", {{.id = "p", .def = true, .permission = "vip"}}, windows(), {}, "[]"},
        {"access permission granted by star",
         {{.id = "p", .def = true, .permission = "vip"}},
         windows({"*"}),
         {},
         "[p]"},
        {"requires a missing id",
         {{.id = "a", .def = true, .requires_ids = {"x"}}},
         windows(),
         {},
         "фича a требует x, которая выключена"},
        {"required and in conflict",
         {{.id = "a", .requires_ids = {"b"}, .conflicts = {"b"}}, {.id = "b"}},
         windows(),
         {{"a", true}},
         "фичи a и b конфликтуют"},
        {"trigger against a choice",
         {{.id = "c"}, {.id = "t", .visible = false, .conflicts = {"c"}, .triggers = {os("windows")}}},
         windows(),
         {{"c", true}},
         "фичи t и c конфликтуют"},
        {"the same id twice",
         {{.id = "d"}, {.id = "d", .def = true, .requires_ids = {"e"}}, {.id = "e"}},
         windows(),
         {},
         "фича d требует e, которая выключена"},
    };
    // The label is printed on failure, as the compared strings alone do not tell which row went
    // wrong.
    for (const auto& c : cases)
        EXPECT_EQ(show(resolve_features(profile(c.features), c.ctx, c.stored)), c.want) << c.what;
}

}  // namespace
}  // namespace orvalis::core
