#pragma once

class mfrmMain;

/// Makes the alignment screens known to the main window: its "&Alignment"
/// entries and CoolBar1 buttons open them.
void registerAlignmentScreens(mfrmMain& main);
