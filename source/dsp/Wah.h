/*
 * Wah inherits its whole behaviour from PassThroughEffect, with no state added.
 */
#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class Wah : public PassThroughEffect
{
};

} // namespace qs::dsp
