#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class Limiter : public PassThroughEffect
{
};

} // namespace qs::dsp
