// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt headers the window's files use, compiled once into the window
// library's precompiled header. Qt's module headers (<QtWidgets>, <QtTest>)
// would bring in the whole module: twice the time for each precompiled header.
// Not QtSvg's: the Windows build has none, and the files that draw the
// artwork include it themselves.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QAbstractTableModel>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QObject>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QRectF>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSize>
#include <QSizeF>
#include <QSlider>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QWidget>
