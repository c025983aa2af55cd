/* same_text (texts.h) against the interpreter's own comparison of texts:
 * every kind of text, and texts that differ only where a shortcut would not
 * look. */
#include "runtime/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct text_pair {
    const char *id;
    const char *text; /* UTF-8 */
    const char *other;
};

const text_pair pairs[] = {
    {"equal_ascii", "quillmere.core.qmr_vlsir", "quillmere.core.qmr_vlsir"},
    {"same_length_last_differs", "quillmere.core.qmr_vlsir",
     "quillmere.core.qmr_vlsiR"},
    {"same_length_first_differs", "alias.qmr_vlsir", "blias.qmr_vlsir"},
    {"prefix", "alias", "alias.qmr_vlsir"},
    {"empty_and_not", "", "a"},
    {"equal_latin1", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"latin1_against_ascii", "caf\xc3\xa9", "cafe"},
    {"equal_two_byte", "\xc4\x81.\xc4\x81", "\xc4\x81.\xc4\x81"},
    /* U+0101 against U+0201: the same low byte, then another high byte. */
    {"two_byte_high_byte_differs", "\xc4\x81\xc4\x81", "\xc4\x81\xc8\x81"},
    {"equal_four_byte", "\xf0\x9f\x90\x8d.m", "\xf0\x9f\x90\x8d.m"},
    /* U+1F40D against U+2F40D: only the third byte of four differs. */
    {"four_byte_third_byte_differs", "\xf0\x9f\x90\x8d", "\xf0\xaf\x90\x8d"},
};

class SameText : public ::testing::TestWithParam<text_pair> {};

TEST_P(SameText, AgreesWithTheInterpretersComparison)
{
    const text_pair &pair = GetParam();
    PyObject *text = PyUnicode_FromString(pair.text);
    PyObject *other = PyUnicode_FromString(pair.other);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(text, other); /* distinct objects: identity decides nothing */
    const bool equal = PyUnicode_Compare(text, other) == 0;
    EXPECT_EQ(qmr::same_text(text, other), equal);
    EXPECT_EQ(qmr::same_text(other, text), equal);
    EXPECT_TRUE(qmr::same_text(text, text));
    Py_DECREF(other);
    Py_DECREF(text);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

std::string
pair_id(const ::testing::TestParamInfo<text_pair> &param)
{
    return param.param.id;
}

INSTANTIATE_TEST_SUITE_P(Pairs, SameText, ::testing::ValuesIn(pairs), pair_id);

} /* namespace */
