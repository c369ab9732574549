// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt headers the window tests use, compiled once into their precompiled
// header: the window's own and QTest's.
#pragma once

#include "app/window_pch.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QDialog>
#include <QElapsedTimer>
#include <QLayout>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
