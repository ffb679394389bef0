#include "door/reply_posting.h"

#include <gtest/gtest.h>

int placeholderForNow = 0;
