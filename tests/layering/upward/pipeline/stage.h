// A pipeline header.
#pragma once
