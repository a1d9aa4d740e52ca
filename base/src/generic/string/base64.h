/*
 * Declares base64 encoding and decoding between strings or caller buffers, plus a test for
 * characters allowed in encoded text.
 */
#pragma once
// Base64 of RFC 4648 with "=" padding.
#include <cstddef>
#include <string>

std::string Base64Encode(const unsigned char* data, size_t length);
std::string Base64Encode(const std::string& text);
std::string Base64Decode(const std::string& text);
int Base64EncodeBuffer(const unsigned char* data, size_t length, char* output, size_t outputSize);
int Base64DecodeBuffer(const char* text, size_t length, unsigned char* output, size_t outputSize);
bool IsBase64Char(char ch);
