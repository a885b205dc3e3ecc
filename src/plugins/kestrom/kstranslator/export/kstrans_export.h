#pragma once

// Marks what libkstrans exports; everything else stays inside the library.
#define KSTRANS_API __attribute__((visibility("default")))
