#pragma once
// rapidxml as the XML classes use it: a small static pool inside each document and heap
// blocks of 512 bytes. Include rapidxml only through this header so every unit agrees on
// the pool sizes.
#if defined(RAPIDXML_STATIC_POOL_SIZE) && RAPIDXML_STATIC_POOL_SIZE != 1024
#error "rapidxml was included with another static pool size"
#endif
#define RAPIDXML_STATIC_POOL_SIZE 1024
#define RAPIDXML_DYNAMIC_POOL_SIZE 512

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
