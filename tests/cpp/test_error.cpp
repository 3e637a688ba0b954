// An error keeps what failed and why apart, so that code wording a failure
// its own way reads the parts instead of searching the message for ": ".
#include "core/error.h"

#include <gtest/gtest.h>

#include <string>

namespace veltor {
namespace {

TEST(VeltorErrorParts, LabelAndCauseAreWhatTheMessageWasMadeOf) {
    struct Case {
        VeltorError error;
        std::string label, cause, message;
    };
    const Case cases[] = {
        {VeltorError::labelled("put counter", "MDB_BAD_VALSIZE"), "put counter", "MDB_BAD_VALSIZE",
         "put counter: MDB_BAD_VALSIZE"},
        // A cause that holds ": " itself, as a located failure's "path: what" does.
        {VeltorError::labelled("commit", "/data/db: Input/output error"), "commit", "/data/db: Input/output error",
         "commit: /data/db: Input/output error"},
        {VeltorError::labelled("", "nothing named"), "", "nothing named", ": nothing named"},
        // Made without a label: the whole message is the cause, even with a ": " in it.
        {VeltorError::validation("argument 'x': too long"), "", "argument 'x': too long", "argument 'x': too long"},
        {VeltorError::read_only(), "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.label(), c.label);
        EXPECT_EQ(c.error.cause(), c.cause);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(VeltorErrorParts, AmendedSaysMoreAboutTheCauseOfTheSameFailure) {
    const VeltorError e = VeltorError::labelled("next_seq", "/db: none left").amended("; 3 claims were committed");
    EXPECT_EQ(e.kind(), ErrorKind::ProvenanceError);
    EXPECT_EQ(e.label(), "next_seq");
    EXPECT_EQ(e.cause(), "/db: none left; 3 claims were committed");
    EXPECT_EQ(e.display(), "ProvenanceError: next_seq: /db: none left; 3 claims were committed");

    const VeltorError v = VeltorError::validation("bad").amended(" input");
    EXPECT_EQ(v.kind(), ErrorKind::ValidationError);
    EXPECT_EQ(v.label(), "");
    EXPECT_EQ(v.cause(), "bad input");
    // Equal when the failure reads the same, however it was put together.
    EXPECT_EQ(VeltorError::labelled("a", "b"), VeltorError::provenance("a: b"));
}

}  // namespace
}  // namespace veltor
