#include "programming/devflow.h"

#include "programming/zelthread.h"

// The image selection starts empty: nothing is chosen until a hub is in work.
CDevFlow::CDevFlow() = default;

CDevFlow::~CDevFlow() = default;
