#pragma once
// The press / move / release protocol of the image buttons, without Qt: the widgets feed it their
// mouse events and repaint or send their click as it answers. Coordinates are the widget's own;
// "inside" includes the right and bottom edge (0 <= x <= width, 0 <= y <= height).
//
// state / previousState: 0 normal, 1 hover, 2 pressed.
struct ImageButtonState {
    int state = 0;
    int previousState = 0;

    static bool IsInside(int x, int y, int width, int height) { return x >= 0 && x <= width && y >= 0 && y <= height; }

    // Button down: pressed (the widget keeps the mouse until the release).
    void LButtonDown()
    {
        previousState = state;
        state = 2;
    }

    // Returns true when the widget repaints.
    bool MouseMove(int x, int y, int width, int height)
    {
        const bool inside = IsInside(x, y, width, height);
        if (state == 2) {
            if (inside)
                return false;
            previousState = 2;
            state = 1;
            return true;
        }
        if (previousState == 2 && state == 1) {
            previousState = 1;
            state = 2;
            return false;
        }
        previousState = state;
        state = inside ? 1 : 0;
        return true;
    }

    void MouseLeave()
    {
        previousState = state;
        state = 0;
    }

    // Button up; returns true when the click counts (it was pressed and is released inside).
    bool LButtonUp(int x, int y, int width, int height)
    {
        previousState = state;
        state = 0;
        return previousState == 2 && IsInside(x, y, width, height);
    }
};
