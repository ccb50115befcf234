#pragma once
// The libraries' precompiled headers plus GoogleTest; precompiled once and
// reused by every test program.
#include "../src/core/pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
