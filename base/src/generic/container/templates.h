#pragma once
// Free templates that make and release what an owner holds through a pointer; the
// releasing ones also set the owner's pointer to null.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/timing.h"

namespace container_details {

template <typename E>
void DeleteElement(E* element)
{
    delete element;
}

template <typename E>
void DeleteElement(std::unique_ptr<E>& element)
{
    element.reset();
}

// Deletes the elements one by one from the back; the list ends empty.
template <typename E>
void DeleteElements(std::vector<E>& list)
{
    while (!list.empty()) {
        DeleteElement(list.back());
        list.pop_back();
    }
}

} // namespace container_details

// A new empty list with room reserved for n elements.
template <typename E>
void NewVector(std::unique_ptr<std::vector<E>>& list, size_t n)
{
    list = std::make_unique<std::vector<E>>();
    list->reserve(n);
}

template <typename E>
void NewVector(std::vector<E>*& list, size_t n)
{
    list = new std::vector<E>();
    list->reserve(n);
}

// Deletes the elements of an existing list; the list itself remains.
template <typename E>
void ClearVector(const std::unique_ptr<std::vector<E>>& list)
{
    if (list)
        container_details::DeleteElements(*list);
}

template <typename E>
void ClearVector(std::vector<E>* list)
{
    if (list != nullptr)
        container_details::DeleteElements(*list);
}

// As ClearVector, then frees the list and nulls the pointer.
template <typename E>
void DeleteVector(std::unique_ptr<std::vector<E>>& list)
{
    ClearVector(list);
    list.reset();
}

template <typename E>
void DeleteVector(std::vector<E>*& list)
{
    ClearVector(list);
    delete list;
    list = nullptr;
}

template <typename T>
void SafeDelete(std::unique_ptr<T>& object)
{
    object.reset();
}

template <typename T>
void SafeDelete(T*& object)
{
    delete object;
    object = nullptr;
}

// Closes a handle held in a cell of its own and nulls the pointer.
template <typename Handle>
void SafeCloseHandle(std::unique_ptr<Handle>& cell)
{
    cell.reset();
}

inline void SafeDeleteCriticalSection(std::unique_ptr<platform::TCriticalSection>& section)
{
    section.reset();
}

// Sets the event, sleeps the low 16 bits of the milliseconds, resets the event.
inline void TriggerEvent(platform::TEvent& event, uint32_t milliseconds)
{
    event.Set();
    platform::Sleep(milliseconds & 0xFFFF);
    event.Reset();
}

inline void TriggerEvent(const std::unique_ptr<platform::TEvent>& cell, uint32_t milliseconds)
{
    if (cell)
        TriggerEvent(*cell, milliseconds);
}

// One value read from the text with stream extraction; 0 when the text holds no number.
template <typename T>
T StrTo(const std::string& text)
{
    std::stringstream stream;
    stream << text;
    T value{};
    stream >> value;
    return value;
}
