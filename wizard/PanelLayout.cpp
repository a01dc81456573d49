/*
 * Places controls in the panel's fixed 1000 x 650 space; rectangles overlap where controls belong
 * to different pages, so check a moved control against its own page.
 */
#include "Panel.h"

void Panel::resized()
{
    titleLabel.setBounds (42, 126, 916, 49);
    hintLabel.setBounds (44, 174, 912, 35);
    licenceView.setBounds (42, 211, 916, 279);
    acceptToggle.setBounds (45, 507, 910, 36);
    folderLabel.setBounds (44, 242, 912, 30);
    folderEditor.setBounds (44, 283, 776, 43);
    browseButton.setBounds (836, 289, 120, 30);
    statusLabel.setBounds (44, 230, 912, 240);
    backButton.setBounds (678, 586, 88, 30);
    primaryButton.setBounds (778, 586, 94, 30);
    cancelButton.setBounds (884, 586, 92, 30);
}
