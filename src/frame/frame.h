// The whole frame: include this from filter code.
#pragma once

#include "platform/platform.h"

#include "frame/unknown.h"
#include "platform/critsec.h"
#include "frame/event.h"
#include "frame/mediatype.h"
#include "frame/setup.h"
#include "frame/classfactory.h"
#include "frame/basefilter.h"
#include "frame/basepin.h"
#include "frame/enumpins.h"
#include "frame/enummediatypes.h"
#include "frame/source.h"
#include "frame/outputpin.h"
#include "frame/thread.h"
#include "frame/sourcestream.h"
#include "frame/sourceseeking.h"
#include "trace/trace.h"
