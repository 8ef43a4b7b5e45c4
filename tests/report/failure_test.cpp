// How a failure is said: the place a person wrote first, as far as it is
// known, as the compilers put it and as every program's refusal lines read.
#include <gtest/gtest.h>

#include "result.h"

TEST(FailureText, PutsThePlaceAsFarAsItIsKnownBeforeTheReason)
{
    struct Case {
        Failure failure;
        std::string said;
    };
    const Case cases[] = {
        {{"no output given", {}}, "no output given"},
        {{"cannot be read: Is a directory", {"demo/kelvane.toml"}},
         "demo/kelvane.toml: cannot be read: Is a directory"},
        {{"not a list of a render's files", {"job/project.files", 1}},
         "job/project.files:1: not a list of a render's files"},
        {{"bpm must be from 1 to 1000", {"kelvane.toml", 2, 7}}, "kelvane.toml:2:7: bpm must be from 1 to 1000"},
        // A column without its line says nothing a reader could go to.
        {{"unknown key", {"job.toml", 0, 4}}, "job.toml: unknown key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureText(c.failure), c.said);
}
