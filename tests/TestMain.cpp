/*
 * Runs the registered GoogleTest tests inside one global environment.
 */
#include "support/JuceEnvironment.h"

// GoogleTest takes ownership of the environment, so nothing here deletes it.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new testsupport::JuceEnvironment());
    return RUN_ALL_TESTS();
}
